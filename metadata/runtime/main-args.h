/*
 * main-args.h: the process's main arguments as UTF-8, kept for Environment.GetCommandLineArgs.
 */
#pragma once

#include "metadata/runtime/object.h"

ORVAEG_BEGIN_DECLS

int orva_runtime_set_main_args (int argc, char *argv []);
OrvaArray *orva_runtime_get_main_args (void);

/* Replaces the arguments by argc converted strings, taking the vector and its strings. */
void orva_main_args_take (int argc, char **utf8_argv);
/* A new string[] in the domain of the arguments from index first on. */
OrvaArray *orva_main_args_to_array (OrvaDomain *domain, int first);
/* An argument no external encoding converts: reported, and the process ends with -1. */
[[noreturn]] void orva_main_args_encoding_failure (int index, const char *raw);

/* The process exit code that Environment.ExitCode and the entry point set and shutdown reads. */
gint32 orva_environment_exitcode_get (void);
void orva_environment_exitcode_set (gint32 value);

ORVAEG_END_DECLS
