/*
 * ir-opcode-table.h: the IR opcodes, one row each, in number order.
 *
 * ORVA_IROP (enumerator, printed name, destination, source 1, source 2, source 3)
 *
 * The first row takes the number one past the last IL opcode (ORVA_CEE_LAST); every row after
 * it the next number. This file is the only place the numbering lives: passes test families by
 * range and the front end maps IL opcodes by fixed distance, so rows are never reordered.
 *
 * Operand letters: ' ' none, 'i' 32-bit integer, 'l' 64-bit integer (three consecutive vregs:
 * the value, its low word, its high word), 'f' floating point, 'v' value-type value, 'x' SIMD.
 * For stores the destination column names the base register, which the store reads.
 *
 * No include guard: the includer defines ORVA_IROP and includes this file where it needs it.
 */
ORVA_IROP (OP_LOAD, "load", ' ', ' ', ' ', ' ') /* 313 */
ORVA_IROP (OP_LDADDR, "ldaddr", 'i', ' ', ' ', ' ') /* 314 */
ORVA_IROP (OP_STORE, "store", ' ', ' ', ' ', ' ') /* 315 */
ORVA_IROP (OP_NOP, "nop", ' ', ' ', ' ', ' ') /* 316 */
ORVA_IROP (OP_HARD_NOP, "hard_nop", ' ', ' ', ' ', ' ') /* 317 */
ORVA_IROP (OP_RELAXED_NOP, "relaxed_nop", ' ', ' ', ' ', ' ') /* 318 */
ORVA_IROP (OP_PHI, "phi", 'i', ' ', ' ', ' ') /* 319 */
ORVA_IROP (OP_FPHI, "fphi", 'f', ' ', ' ', ' ') /* 320 */
ORVA_IROP (OP_VPHI, "vphi", 'v', ' ', ' ', ' ') /* 321 */
ORVA_IROP (OP_COMPARE, "compare", ' ', 'i', 'i', ' ') /* 322 */
ORVA_IROP (OP_COMPARE_IMM, "compare_imm", ' ', 'i', ' ', ' ') /* 323 */
ORVA_IROP (OP_FCOMPARE, "fcompare", ' ', 'f', 'f', ' ') /* 324 */
ORVA_IROP (OP_LCOMPARE, "lcompare", ' ', 'l', 'l', ' ') /* 325 */
ORVA_IROP (OP_ICOMPARE, "icompare", ' ', 'i', 'i', ' ') /* 326 */
ORVA_IROP (OP_ICOMPARE_IMM, "icompare_imm", ' ', 'i', ' ', ' ') /* 327 */
ORVA_IROP (OP_LCOMPARE_IMM, "lcompare_imm", ' ', 'l', ' ', ' ') /* 328 */
ORVA_IROP (OP_LOCAL, "local", ' ', ' ', ' ', ' ') /* 329 */
ORVA_IROP (OP_ARG, "arg", ' ', ' ', ' ', ' ') /* 330 */
ORVA_IROP (OP_GSHAREDVT_LOCAL, "gsharedvt_local", ' ', ' ', ' ', ' ') /* 331 */
ORVA_IROP (OP_GSHAREDVT_ARG_REGOFFSET, "gsharedvt_arg_regoffset", ' ', ' ', ' ', ' ') /* 332 */
ORVA_IROP (OP_OUTARG_VT, "outarg_vt", ' ', 'v', ' ', ' ') /* 333 */
ORVA_IROP (OP_OUTARG_VTRETADDR, "outarg_vtretaddr", 'i', ' ', ' ', ' ') /* 334 */
ORVA_IROP (OP_SETRET, "setret", ' ', 'i', ' ', ' ') /* 335 */
ORVA_IROP (OP_SETFRET, "setfret", 'f', 'f', ' ', ' ') /* 336 */
ORVA_IROP (OP_SETLRET, "setlret", ' ', 'i', 'i', ' ') /* 337 */
ORVA_IROP (OP_LOCALLOC, "localloc", 'i', 'i', ' ', ' ') /* 338 */
ORVA_IROP (OP_LOCALLOC_IMM, "localloc_imm", 'i', ' ', ' ', ' ') /* 339 */
ORVA_IROP (OP_CHECKTHIS, "checkthis", ' ', 'i', ' ', ' ') /* 340 */
ORVA_IROP (OP_SEQ_POINT, "seq_point", ' ', ' ', ' ', ' ') /* 341 */
ORVA_IROP (OP_IMPLICIT_EXCEPTION, "implicit_exception", ' ', ' ', ' ', ' ') /* 342 */
ORVA_IROP (OP_VOIDCALL, "voidcall", ' ', ' ', ' ', ' ') /* 343 */
ORVA_IROP (OP_VOIDCALL_REG, "voidcall_reg", ' ', 'i', ' ', ' ') /* 344 */
ORVA_IROP (OP_VOIDCALL_MEMBASE, "voidcall_membase", ' ', 'i', ' ', ' ') /* 345 */
ORVA_IROP (OP_CALL, "call", 'i', ' ', ' ', ' ') /* 346 */
ORVA_IROP (OP_CALL_REG, "call_reg", 'i', 'i', ' ', ' ') /* 347 */
ORVA_IROP (OP_CALL_MEMBASE, "call_membase", 'i', 'i', ' ', ' ') /* 348 */
ORVA_IROP (OP_FCALL, "fcall", 'f', ' ', ' ', ' ') /* 349 */
ORVA_IROP (OP_FCALL_REG, "fcall_reg", 'f', 'i', ' ', ' ') /* 350 */
ORVA_IROP (OP_FCALL_MEMBASE, "fcall_membase", 'f', 'i', ' ', ' ') /* 351 */
ORVA_IROP (OP_LCALL, "lcall", 'l', ' ', ' ', ' ') /* 352 */
ORVA_IROP (OP_LCALL_REG, "lcall_reg", 'l', 'i', ' ', ' ') /* 353 */
ORVA_IROP (OP_LCALL_MEMBASE, "lcall_membase", 'l', 'i', ' ', ' ') /* 354 */
ORVA_IROP (OP_VCALL, "vcall", 'v', ' ', ' ', ' ') /* 355 */
ORVA_IROP (OP_VCALL_REG, "vcall_reg", 'v', 'i', ' ', ' ') /* 356 */
ORVA_IROP (OP_VCALL_MEMBASE, "vcall_membase", 'v', 'i', ' ', ' ') /* 357 */
ORVA_IROP (OP_VCALL2, "vcall2", ' ', ' ', ' ', ' ') /* 358 */
ORVA_IROP (OP_VCALL2_REG, "vcall2_reg", ' ', 'i', ' ', ' ') /* 359 */
ORVA_IROP (OP_VCALL2_MEMBASE, "vcall2_membase", ' ', 'i', ' ', ' ') /* 360 */
ORVA_IROP (OP_DYN_CALL, "dyn_call", ' ', 'i', 'i', ' ') /* 361 */
ORVA_IROP (OP_ICONST, "iconst", 'i', ' ', ' ', ' ') /* 362 */
ORVA_IROP (OP_I8CONST, "i8const", 'l', ' ', ' ', ' ') /* 363 */
ORVA_IROP (OP_R4CONST, "r4const", 'f', ' ', ' ', ' ') /* 364 */
ORVA_IROP (OP_R8CONST, "r8const", 'f', ' ', ' ', ' ') /* 365 */
ORVA_IROP (OP_DUMMY_ICONST, "dummy_iconst", 'i', ' ', ' ', ' ') /* 366 */
ORVA_IROP (OP_DUMMY_I8CONST, "dummy_i8const", 'l', ' ', ' ', ' ') /* 367 */
ORVA_IROP (OP_DUMMY_R8CONST, "dummy_r8const", 'f', ' ', ' ', ' ') /* 368 */
ORVA_IROP (OP_DUMMY_VZERO, "dummy_vzero", 'v', ' ', ' ', ' ') /* 369 */
ORVA_IROP (OP_REGVAR, "regvar", ' ', ' ', ' ', ' ') /* 370 */
ORVA_IROP (OP_REGOFFSET, "regoffset", ' ', ' ', ' ', ' ') /* 371 */
ORVA_IROP (OP_VTARG_ADDR, "vtarg_addr", ' ', ' ', ' ', ' ') /* 372 */
ORVA_IROP (OP_LABEL, "label", ' ', ' ', ' ', ' ') /* 373 */
ORVA_IROP (OP_SWITCH, "switch", ' ', 'i', ' ', ' ') /* 374 */
ORVA_IROP (OP_THROW, "throw", ' ', 'i', ' ', ' ') /* 375 */
ORVA_IROP (OP_RETHROW, "rethrow", ' ', 'i', ' ', ' ') /* 376 */
ORVA_IROP (OP_OPARGLIST, "oparglist", ' ', 'i', ' ', ' ') /* 377 */
ORVA_IROP (OP_STORE_MEMBASE_REG, "store_membase_reg", 'i', 'i', ' ', ' ') /* 378 */
ORVA_IROP (OP_STOREI1_MEMBASE_REG, "storei1_membase_reg", 'i', 'i', ' ', ' ') /* 379 */
ORVA_IROP (OP_STOREI2_MEMBASE_REG, "storei2_membase_reg", 'i', 'i', ' ', ' ') /* 380 */
ORVA_IROP (OP_STOREI4_MEMBASE_REG, "storei4_membase_reg", 'i', 'i', ' ', ' ') /* 381 */
ORVA_IROP (OP_STOREI8_MEMBASE_REG, "storei8_membase_reg", 'i', 'l', ' ', ' ') /* 382 */
ORVA_IROP (OP_STORER4_MEMBASE_REG, "storer4_membase_reg", 'i', 'f', ' ', ' ') /* 383 */
ORVA_IROP (OP_STORER8_MEMBASE_REG, "storer8_membase_reg", 'i', 'f', ' ', ' ') /* 384 */
ORVA_IROP (OP_STOREX_MEMBASE_REG, "storex_membase_reg", 'i', 'x', ' ', ' ') /* 385 */
ORVA_IROP (OP_STOREX_ALIGNED_MEMBASE_REG, "storex_aligned_membase_reg", 'i', 'x', ' ', ' ') /* 386 */
ORVA_IROP (OP_STOREX_NTA_MEMBASE_REG, "storex_nta_membase_reg", 'i', 'x', ' ', ' ') /* 387 */
ORVA_IROP (OP_STORE_MEMBASE_IMM, "store_membase_imm", 'i', ' ', ' ', ' ') /* 388 */
ORVA_IROP (OP_STOREI1_MEMBASE_IMM, "storei1_membase_imm", 'i', ' ', ' ', ' ') /* 389 */
ORVA_IROP (OP_STOREI2_MEMBASE_IMM, "storei2_membase_imm", 'i', ' ', ' ', ' ') /* 390 */
ORVA_IROP (OP_STOREI4_MEMBASE_IMM, "storei4_membase_imm", 'i', ' ', ' ', ' ') /* 391 */
ORVA_IROP (OP_STOREI8_MEMBASE_IMM, "storei8_membase_imm", 'i', ' ', ' ', ' ') /* 392 */
ORVA_IROP (OP_STOREX_MEMBASE, "storex_membase", 'i', 'x', ' ', ' ') /* 393 */
ORVA_IROP (OP_STOREV_MEMBASE, "storev_membase", 'i', 'v', ' ', ' ') /* 394 */
ORVA_IROP (OP_LOAD_MEMBASE, "load_membase", 'i', 'i', ' ', ' ') /* 395 */
ORVA_IROP (OP_LOADI1_MEMBASE, "loadi1_membase", 'i', 'i', ' ', ' ') /* 396 */
ORVA_IROP (OP_LOADU1_MEMBASE, "loadu1_membase", 'i', 'i', ' ', ' ') /* 397 */
ORVA_IROP (OP_LOADI2_MEMBASE, "loadi2_membase", 'i', 'i', ' ', ' ') /* 398 */
ORVA_IROP (OP_LOADU2_MEMBASE, "loadu2_membase", 'i', 'i', ' ', ' ') /* 399 */
ORVA_IROP (OP_LOADI4_MEMBASE, "loadi4_membase", 'i', 'i', ' ', ' ') /* 400 */
ORVA_IROP (OP_LOADU4_MEMBASE, "loadu4_membase", 'i', 'i', ' ', ' ') /* 401 */
ORVA_IROP (OP_LOADI8_MEMBASE, "loadi8_membase", 'l', 'i', ' ', ' ') /* 402 */
ORVA_IROP (OP_LOADR4_MEMBASE, "loadr4_membase", 'f', 'i', ' ', ' ') /* 403 */
ORVA_IROP (OP_LOADR8_MEMBASE, "loadr8_membase", 'f', 'i', ' ', ' ') /* 404 */
ORVA_IROP (OP_LOADX_MEMBASE, "loadx_membase", 'x', 'i', ' ', ' ') /* 405 */
ORVA_IROP (OP_LOADX_ALIGNED_MEMBASE, "loadx_aligned_membase", 'x', 'i', ' ', ' ') /* 406 */
ORVA_IROP (OP_LOADV_MEMBASE, "loadv_membase", 'v', 'i', ' ', ' ') /* 407 */
ORVA_IROP (OP_LOAD_MEMINDEX, "load_memindex", 'i', 'i', 'i', ' ') /* 408 */
ORVA_IROP (OP_LOADI1_MEMINDEX, "loadi1_memindex", 'i', 'i', 'i', ' ') /* 409 */
ORVA_IROP (OP_LOADU1_MEMINDEX, "loadu1_memindex", 'i', 'i', 'i', ' ') /* 410 */
ORVA_IROP (OP_LOADI2_MEMINDEX, "loadi2_memindex", 'i', 'i', 'i', ' ') /* 411 */
ORVA_IROP (OP_LOADU2_MEMINDEX, "loadu2_memindex", 'i', 'i', 'i', ' ') /* 412 */
ORVA_IROP (OP_LOADI4_MEMINDEX, "loadi4_memindex", 'i', 'i', 'i', ' ') /* 413 */
ORVA_IROP (OP_LOADU4_MEMINDEX, "loadu4_memindex", 'i', 'i', 'i', ' ') /* 414 */
ORVA_IROP (OP_LOADI8_MEMINDEX, "loadi8_memindex", 'i', 'i', 'i', ' ') /* 415 */
ORVA_IROP (OP_LOADR4_MEMINDEX, "loadr4_memindex", 'f', 'i', 'i', ' ') /* 416 */
ORVA_IROP (OP_LOADR8_MEMINDEX, "loadr8_memindex", 'f', 'i', 'i', ' ') /* 417 */
ORVA_IROP (OP_STORE_MEMINDEX, "store_memindex", 'i', 'i', 'i', ' ') /* 418 */
ORVA_IROP (OP_STOREI1_MEMINDEX, "storei1_memindex", 'i', 'i', 'i', ' ') /* 419 */
ORVA_IROP (OP_STOREI2_MEMINDEX, "storei2_memindex", 'i', 'i', 'i', ' ') /* 420 */
ORVA_IROP (OP_STOREI4_MEMINDEX, "storei4_memindex", 'i', 'i', 'i', ' ') /* 421 */
ORVA_IROP (OP_STOREI8_MEMINDEX, "storei8_memindex", 'i', 'i', 'i', ' ') /* 422 */
ORVA_IROP (OP_STORER4_MEMINDEX, "storer4_memindex", 'i', 'f', 'i', ' ') /* 423 */
ORVA_IROP (OP_STORER8_MEMINDEX, "storer8_memindex", 'i', 'f', 'i', ' ') /* 424 */
ORVA_IROP (OP_LOAD_MEM, "load_mem", 'i', ' ', ' ', ' ') /* 425 */
ORVA_IROP (OP_LOADU1_MEM, "loadu1_mem", 'i', ' ', ' ', ' ') /* 426 */
ORVA_IROP (OP_LOADU2_MEM, "loadu2_mem", 'i', ' ', ' ', ' ') /* 427 */
ORVA_IROP (OP_LOADI4_MEM, "loadi4_mem", 'i', ' ', ' ', ' ') /* 428 */
ORVA_IROP (OP_LOADU4_MEM, "loadu4_mem", 'i', ' ', ' ', ' ') /* 429 */
ORVA_IROP (OP_LOADI8_MEM, "loadi8_mem", 'i', ' ', ' ', ' ') /* 430 */
ORVA_IROP (OP_STORE_MEM_IMM, "store_mem_imm", ' ', ' ', ' ', ' ') /* 431 */
ORVA_IROP (OP_MOVE, "move", 'i', 'i', ' ', ' ') /* 432 */
ORVA_IROP (OP_LMOVE, "lmove", 'l', 'l', ' ', ' ') /* 433 */
ORVA_IROP (OP_FMOVE, "fmove", 'f', 'f', ' ', ' ') /* 434 */
ORVA_IROP (OP_VMOVE, "vmove", 'v', 'v', ' ', ' ') /* 435 */
ORVA_IROP (OP_VZERO, "vzero", 'v', ' ', ' ', ' ') /* 436 */
ORVA_IROP (OP_ADD_IMM, "add_imm", 'i', 'i', ' ', ' ') /* 437 */
ORVA_IROP (OP_SUB_IMM, "sub_imm", 'i', 'i', ' ', ' ') /* 438 */
ORVA_IROP (OP_MUL_IMM, "mul_imm", 'i', 'i', ' ', ' ') /* 439 */
ORVA_IROP (OP_DIV_IMM, "div_imm", 'i', 'i', ' ', ' ') /* 440 */
ORVA_IROP (OP_DIV_UN_IMM, "div_un_imm", 'i', 'i', ' ', ' ') /* 441 */
ORVA_IROP (OP_REM_IMM, "rem_imm", 'i', 'i', ' ', ' ') /* 442 */
ORVA_IROP (OP_REM_UN_IMM, "rem_un_imm", 'i', 'i', ' ', ' ') /* 443 */
ORVA_IROP (OP_AND_IMM, "and_imm", 'i', 'i', ' ', ' ') /* 444 */
ORVA_IROP (OP_OR_IMM, "or_imm", 'i', 'i', ' ', ' ') /* 445 */
ORVA_IROP (OP_XOR_IMM, "xor_imm", 'i', 'i', ' ', ' ') /* 446 */
ORVA_IROP (OP_SHL_IMM, "shl_imm", 'i', 'i', ' ', ' ') /* 447 */
ORVA_IROP (OP_SHR_IMM, "shr_imm", 'i', 'i', ' ', ' ') /* 448 */
ORVA_IROP (OP_SHR_UN_IMM, "shr_un_imm", 'i', 'i', ' ', ' ') /* 449 */
ORVA_IROP (OP_BR, "br", ' ', ' ', ' ', ' ') /* 450 */
ORVA_IROP (OP_JMP, "jmp", ' ', ' ', ' ', ' ') /* 451 */
ORVA_IROP (OP_TAILCALL, "tailcall", ' ', ' ', ' ', ' ') /* 452 */
ORVA_IROP (OP_BREAK, "break", ' ', ' ', ' ', ' ') /* 453 */
ORVA_IROP (OP_CEQ, "ceq", 'i', ' ', ' ', ' ') /* 454 */
ORVA_IROP (OP_CGT, "cgt", 'i', ' ', ' ', ' ') /* 455 */
ORVA_IROP (OP_CGT_UN, "cgt.un", 'i', ' ', ' ', ' ') /* 456 */
ORVA_IROP (OP_CLT, "clt", 'i', ' ', ' ', ' ') /* 457 */
ORVA_IROP (OP_CLT_UN, "clt.un", 'i', ' ', ' ', ' ') /* 458 */
ORVA_IROP (OP_COND_EXC_EQ, "cond_exc_eq", ' ', ' ', ' ', ' ') /* 459 */
ORVA_IROP (OP_COND_EXC_GE, "cond_exc_ge", ' ', ' ', ' ', ' ') /* 460 */
ORVA_IROP (OP_COND_EXC_GT, "cond_exc_gt", ' ', ' ', ' ', ' ') /* 461 */
ORVA_IROP (OP_COND_EXC_LE, "cond_exc_le", ' ', ' ', ' ', ' ') /* 462 */
ORVA_IROP (OP_COND_EXC_LT, "cond_exc_lt", ' ', ' ', ' ', ' ') /* 463 */
ORVA_IROP (OP_COND_EXC_NE_UN, "cond_exc_ne_un", ' ', ' ', ' ', ' ') /* 464 */
ORVA_IROP (OP_COND_EXC_GE_UN, "cond_exc_ge_un", ' ', ' ', ' ', ' ') /* 465 */
ORVA_IROP (OP_COND_EXC_GT_UN, "cond_exc_gt_un", ' ', ' ', ' ', ' ') /* 466 */
ORVA_IROP (OP_COND_EXC_LE_UN, "cond_exc_le_un", ' ', ' ', ' ', ' ') /* 467 */
ORVA_IROP (OP_COND_EXC_LT_UN, "cond_exc_lt_un", ' ', ' ', ' ', ' ') /* 468 */
ORVA_IROP (OP_COND_EXC_OV, "cond_exc_ov", ' ', ' ', ' ', ' ') /* 469 */
ORVA_IROP (OP_COND_EXC_NO, "cond_exc_no", ' ', ' ', ' ', ' ') /* 470 */
ORVA_IROP (OP_COND_EXC_C, "cond_exc_c", ' ', ' ', ' ', ' ') /* 471 */
ORVA_IROP (OP_COND_EXC_NC, "cond_exc_nc", ' ', ' ', ' ', ' ') /* 472 */
ORVA_IROP (OP_COND_EXC_IEQ, "cond_exc_ieq", ' ', ' ', ' ', ' ') /* 473 */
ORVA_IROP (OP_COND_EXC_IGE, "cond_exc_ige", ' ', ' ', ' ', ' ') /* 474 */
ORVA_IROP (OP_COND_EXC_IGT, "cond_exc_igt", ' ', ' ', ' ', ' ') /* 475 */
ORVA_IROP (OP_COND_EXC_ILE, "cond_exc_ile", ' ', ' ', ' ', ' ') /* 476 */
ORVA_IROP (OP_COND_EXC_ILT, "cond_exc_ilt", ' ', ' ', ' ', ' ') /* 477 */
ORVA_IROP (OP_COND_EXC_INE_UN, "cond_exc_ine_un", ' ', ' ', ' ', ' ') /* 478 */
ORVA_IROP (OP_COND_EXC_IGE_UN, "cond_exc_ige_un", ' ', ' ', ' ', ' ') /* 479 */
ORVA_IROP (OP_COND_EXC_IGT_UN, "cond_exc_igt_un", ' ', ' ', ' ', ' ') /* 480 */
ORVA_IROP (OP_COND_EXC_ILE_UN, "cond_exc_ile_un", ' ', ' ', ' ', ' ') /* 481 */
ORVA_IROP (OP_COND_EXC_ILT_UN, "cond_exc_ilt_un", ' ', ' ', ' ', ' ') /* 482 */
ORVA_IROP (OP_COND_EXC_IOV, "cond_exc_iov", ' ', ' ', ' ', ' ') /* 483 */
ORVA_IROP (OP_COND_EXC_INO, "cond_exc_ino", ' ', ' ', ' ', ' ') /* 484 */
ORVA_IROP (OP_COND_EXC_IC, "cond_exc_ic", ' ', ' ', ' ', ' ') /* 485 */
ORVA_IROP (OP_COND_EXC_INC, "cond_exc_inc", ' ', ' ', ' ', ' ') /* 486 */
ORVA_IROP (OP_LONG_ADD, "long_add", 'l', 'l', 'l', ' ') /* 487 */
ORVA_IROP (OP_LONG_SUB, "long_sub", 'l', 'l', 'l', ' ') /* 488 */
ORVA_IROP (OP_LONG_MUL, "long_mul", 'l', 'l', 'l', ' ') /* 489 */
ORVA_IROP (OP_LONG_DIV, "long_div", 'l', 'l', 'l', ' ') /* 490 */
ORVA_IROP (OP_LONG_DIV_UN, "long_div_un", 'l', 'l', 'l', ' ') /* 491 */
ORVA_IROP (OP_LONG_REM, "long_rem", 'l', 'l', 'l', ' ') /* 492 */
ORVA_IROP (OP_LONG_REM_UN, "long_rem_un", 'l', 'l', 'l', ' ') /* 493 */
ORVA_IROP (OP_LONG_AND, "long_and", 'l', 'l', 'l', ' ') /* 494 */
ORVA_IROP (OP_LONG_OR, "long_or", 'l', 'l', 'l', ' ') /* 495 */
ORVA_IROP (OP_LONG_XOR, "long_xor", 'l', 'l', 'l', ' ') /* 496 */
ORVA_IROP (OP_LONG_SHL, "long_shl", 'l', 'l', 'i', ' ') /* 497 */
ORVA_IROP (OP_LONG_SHR, "long_shr", 'l', 'l', 'i', ' ') /* 498 */
ORVA_IROP (OP_LONG_SHR_UN, "long_shr_un", 'l', 'l', 'i', ' ') /* 499 */
ORVA_IROP (OP_LONG_NEG, "long_neg", 'l', 'l', ' ', ' ') /* 500 */
ORVA_IROP (OP_LONG_NOT, "long_not", 'l', 'l', ' ', ' ') /* 501 */
ORVA_IROP (OP_LONG_CONV_TO_I1, "long_conv_to_i1", 'i', 'l', ' ', ' ') /* 502 */
ORVA_IROP (OP_LONG_CONV_TO_I2, "long_conv_to_i2", 'i', 'l', ' ', ' ') /* 503 */
ORVA_IROP (OP_LONG_CONV_TO_I4, "long_conv_to_i4", 'i', 'l', ' ', ' ') /* 504 */
ORVA_IROP (OP_LONG_CONV_TO_I8, "long_conv_to_i8", 'l', 'l', ' ', ' ') /* 505 */
ORVA_IROP (OP_LONG_CONV_TO_R4, "long_conv_to_r4", 'f', 'l', ' ', ' ') /* 506 */
ORVA_IROP (OP_LONG_CONV_TO_R8, "long_conv_to_r8", 'f', 'l', ' ', ' ') /* 507 */
ORVA_IROP (OP_LONG_CONV_TO_U4, "long_conv_to_u4", 'i', 'l', ' ', ' ') /* 508 */
ORVA_IROP (OP_LONG_CONV_TO_U8, "long_conv_to_u8", 'l', 'l', ' ', ' ') /* 509 */
ORVA_IROP (OP_LONG_CONV_TO_U2, "long_conv_to_u2", 'i', 'l', ' ', ' ') /* 510 */
ORVA_IROP (OP_LONG_CONV_TO_U1, "long_conv_to_u1", 'i', 'l', ' ', ' ') /* 511 */
ORVA_IROP (OP_LONG_CONV_TO_I, "long_conv_to_i", 'l', 'l', ' ', ' ') /* 512 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I, "long_conv_to_ovf_i", 'l', 'l', ' ', ' ') /* 513 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U, "long_conv_to_ovf_u", 'l', 'l', ' ', ' ') /* 514 */
ORVA_IROP (OP_LONG_ADD_OVF, "long_add_ovf", 'l', 'l', 'l', ' ') /* 515 */
ORVA_IROP (OP_LONG_ADD_OVF_UN, "long_add_ovf_un", 'l', 'l', 'l', ' ') /* 516 */
ORVA_IROP (OP_LONG_MUL_OVF, "long_mul_ovf", 'l', 'l', 'l', ' ') /* 517 */
ORVA_IROP (OP_LONG_MUL_OVF_UN, "long_mul_ovf_un", 'l', 'l', 'l', ' ') /* 518 */
ORVA_IROP (OP_LONG_SUB_OVF, "long_sub_ovf", 'l', 'l', 'l', ' ') /* 519 */
ORVA_IROP (OP_LONG_SUB_OVF_UN, "long_sub_ovf_un", 'l', 'l', 'l', ' ') /* 520 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I1_UN, "long_conv_to_ovf_i1_un", 'l', 'l', ' ', ' ') /* 521 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I2_UN, "long_conv_to_ovf_i2_un", 'l', 'l', ' ', ' ') /* 522 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I4_UN, "long_conv_to_ovf_i4_un", 'l', 'l', ' ', ' ') /* 523 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I8_UN, "long_conv_to_ovf_i8_un", 'l', 'l', ' ', ' ') /* 524 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U1_UN, "long_conv_to_ovf_u1_un", 'l', 'l', ' ', ' ') /* 525 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U2_UN, "long_conv_to_ovf_u2_un", 'l', 'l', ' ', ' ') /* 526 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U4_UN, "long_conv_to_ovf_u4_un", 'l', 'l', ' ', ' ') /* 527 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U8_UN, "long_conv_to_ovf_u8_un", 'l', 'l', ' ', ' ') /* 528 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I_UN, "long_conv_to_ovf_i_un", 'l', 'l', ' ', ' ') /* 529 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U_UN, "long_conv_to_ovf_u_un", 'l', 'l', ' ', ' ') /* 530 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I1, "long_conv_to_ovf_i1", 'l', 'l', ' ', ' ') /* 531 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U1, "long_conv_to_ovf_u1", 'l', 'l', ' ', ' ') /* 532 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I2, "long_conv_to_ovf_i2", 'l', 'l', ' ', ' ') /* 533 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U2, "long_conv_to_ovf_u2", 'l', 'l', ' ', ' ') /* 534 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I4, "long_conv_to_ovf_i4", 'l', 'l', ' ', ' ') /* 535 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U4, "long_conv_to_ovf_u4", 'l', 'l', ' ', ' ') /* 536 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I8, "long_conv_to_ovf_i8", 'l', 'l', ' ', ' ') /* 537 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_U8, "long_conv_to_ovf_u8", 'l', 'l', ' ', ' ') /* 538 */
ORVA_IROP (OP_LONG_CEQ, "long_ceq", 'l', ' ', ' ', ' ') /* 539 */
ORVA_IROP (OP_LONG_CGT, "long_cgt", 'l', ' ', ' ', ' ') /* 540 */
ORVA_IROP (OP_LONG_CGT_UN, "long_cgt_un", 'l', ' ', ' ', ' ') /* 541 */
ORVA_IROP (OP_LONG_CLT, "long_clt", 'l', ' ', ' ', ' ') /* 542 */
ORVA_IROP (OP_LONG_CLT_UN, "long_clt_un", 'l', ' ', ' ', ' ') /* 543 */
ORVA_IROP (OP_LONG_CONV_TO_R_UN, "long_conv_to_r_un", 'f', 'l', ' ', ' ') /* 544 */
ORVA_IROP (OP_LONG_CONV_TO_U, "long_conv_to_u", 'i', 'l', ' ', ' ') /* 545 */
ORVA_IROP (OP_LONG_ADD_IMM, "long_add_imm", 'l', 'l', ' ', ' ') /* 546 */
ORVA_IROP (OP_LONG_SUB_IMM, "long_sub_imm", 'l', 'l', ' ', ' ') /* 547 */
ORVA_IROP (OP_LONG_MUL_IMM, "long_mul_imm", 'l', 'l', ' ', ' ') /* 548 */
ORVA_IROP (OP_LONG_AND_IMM, "long_and_imm", 'l', 'l', ' ', ' ') /* 549 */
ORVA_IROP (OP_LONG_OR_IMM, "long_or_imm", 'l', 'l', ' ', ' ') /* 550 */
ORVA_IROP (OP_LONG_XOR_IMM, "long_xor_imm", 'l', 'l', ' ', ' ') /* 551 */
ORVA_IROP (OP_LONG_SHL_IMM, "long_shl_imm", 'l', 'l', ' ', ' ') /* 552 */
ORVA_IROP (OP_LONG_SHR_IMM, "long_shr_imm", 'l', 'l', ' ', ' ') /* 553 */
ORVA_IROP (OP_LONG_SHR_UN_IMM, "long_shr_un_imm", 'l', 'l', ' ', ' ') /* 554 */
ORVA_IROP (OP_LONG_DIV_IMM, "long_div_imm", 'l', 'l', ' ', ' ') /* 555 */
ORVA_IROP (OP_LONG_DIV_UN_IMM, "long_div_un_imm", 'l', 'l', ' ', ' ') /* 556 */
ORVA_IROP (OP_LONG_REM_IMM, "long_rem_imm", 'l', 'l', ' ', ' ') /* 557 */
ORVA_IROP (OP_LONG_REM_UN_IMM, "long_rem_un_imm", 'l', 'l', ' ', ' ') /* 558 */
ORVA_IROP (OP_LONG_BEQ, "long_beq", ' ', ' ', ' ', ' ') /* 559 */
ORVA_IROP (OP_LONG_BGE, "long_bge", ' ', ' ', ' ', ' ') /* 560 */
ORVA_IROP (OP_LONG_BGT, "long_bgt", ' ', ' ', ' ', ' ') /* 561 */
ORVA_IROP (OP_LONG_BLE, "long_ble", ' ', ' ', ' ', ' ') /* 562 */
ORVA_IROP (OP_LONG_BLT, "long_blt", ' ', ' ', ' ', ' ') /* 563 */
ORVA_IROP (OP_LONG_BNE_UN, "long_bne_un", ' ', ' ', ' ', ' ') /* 564 */
ORVA_IROP (OP_LONG_BGE_UN, "long_bge_un", ' ', ' ', ' ', ' ') /* 565 */
ORVA_IROP (OP_LONG_BGT_UN, "long_bgt_un", ' ', ' ', ' ', ' ') /* 566 */
ORVA_IROP (OP_LONG_BLE_UN, "long_ble_un", ' ', ' ', ' ', ' ') /* 567 */
ORVA_IROP (OP_LONG_BLT_UN, "long_blt_un", ' ', ' ', ' ', ' ') /* 568 */
ORVA_IROP (OP_LONG_CONV_TO_R8_2, "long_conv_to_r8_2", 'f', 'i', 'i', ' ') /* 569 */
ORVA_IROP (OP_LONG_CONV_TO_R4_2, "long_conv_to_r4_2", 'f', 'i', 'i', ' ') /* 570 */
ORVA_IROP (OP_LONG_CONV_TO_R_UN_2, "long_conv_to_r_un_2", 'f', 'i', 'i', ' ') /* 571 */
ORVA_IROP (OP_LONG_CONV_TO_OVF_I4_2, "long_conv_to_ovf_i4_2", 'i', 'i', 'i', ' ') /* 572 */
ORVA_IROP (OP_INT_ADD, "int_add", 'i', 'i', 'i', ' ') /* 573 */
ORVA_IROP (OP_INT_SUB, "int_sub", 'i', 'i', 'i', ' ') /* 574 */
ORVA_IROP (OP_INT_MUL, "int_mul", 'i', 'i', 'i', ' ') /* 575 */
ORVA_IROP (OP_INT_DIV, "int_div", 'i', 'i', 'i', ' ') /* 576 */
ORVA_IROP (OP_INT_DIV_UN, "int_div_un", 'i', 'i', 'i', ' ') /* 577 */
ORVA_IROP (OP_INT_REM, "int_rem", 'i', 'i', 'i', ' ') /* 578 */
ORVA_IROP (OP_INT_REM_UN, "int_rem_un", 'i', 'i', 'i', ' ') /* 579 */
ORVA_IROP (OP_INT_AND, "int_and", 'i', 'i', 'i', ' ') /* 580 */
ORVA_IROP (OP_INT_OR, "int_or", 'i', 'i', 'i', ' ') /* 581 */
ORVA_IROP (OP_INT_XOR, "int_xor", 'i', 'i', 'i', ' ') /* 582 */
ORVA_IROP (OP_INT_SHL, "int_shl", 'i', 'i', 'i', ' ') /* 583 */
ORVA_IROP (OP_INT_SHR, "int_shr", 'i', 'i', 'i', ' ') /* 584 */
ORVA_IROP (OP_INT_SHR_UN, "int_shr_un", 'i', 'i', 'i', ' ') /* 585 */
ORVA_IROP (OP_INT_NEG, "int_neg", 'i', 'i', ' ', ' ') /* 586 */
ORVA_IROP (OP_INT_NOT, "int_not", 'i', 'i', ' ', ' ') /* 587 */
ORVA_IROP (OP_INT_CONV_TO_I1, "int_conv_to_i1", 'i', 'i', ' ', ' ') /* 588 */
ORVA_IROP (OP_INT_CONV_TO_I2, "int_conv_to_i2", 'i', 'i', ' ', ' ') /* 589 */
ORVA_IROP (OP_INT_CONV_TO_I4, "int_conv_to_i4", 'i', 'i', ' ', ' ') /* 590 */
ORVA_IROP (OP_INT_CONV_TO_I8, "int_conv_to_i8", 'i', 'i', ' ', ' ') /* 591 */
ORVA_IROP (OP_INT_CONV_TO_R4, "int_conv_to_r4", 'f', 'i', ' ', ' ') /* 592 */
ORVA_IROP (OP_INT_CONV_TO_R8, "int_conv_to_r8", 'f', 'i', ' ', ' ') /* 593 */
ORVA_IROP (OP_INT_CONV_TO_U4, "int_conv_to_u4", 'i', 'i', ' ', ' ') /* 594 */
ORVA_IROP (OP_INT_CONV_TO_U8, "int_conv_to_u8", 'l', 'i', ' ', ' ') /* 595 */
ORVA_IROP (OP_INT_CONV_TO_R_UN, "int_conv_to_r_un", 'f', 'i', ' ', ' ') /* 596 */
ORVA_IROP (OP_INT_CONV_TO_U, "int_conv_to_u", 'i', 'i', ' ', ' ') /* 597 */
ORVA_IROP (OP_INT_CONV_TO_U2, "int_conv_to_u2", 'i', 'i', ' ', ' ') /* 598 */
ORVA_IROP (OP_INT_CONV_TO_U1, "int_conv_to_u1", 'i', 'i', ' ', ' ') /* 599 */
ORVA_IROP (OP_INT_CONV_TO_I, "int_conv_to_i", 'i', 'i', ' ', ' ') /* 600 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I, "int_conv_to_ovf_i", 'i', 'i', ' ', ' ') /* 601 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U, "int_conv_to_ovf_u", 'i', 'i', ' ', ' ') /* 602 */
ORVA_IROP (OP_INT_ADD_OVF, "int_add_ovf", 'i', 'i', 'i', ' ') /* 603 */
ORVA_IROP (OP_INT_ADD_OVF_UN, "int_add_ovf_un", 'i', 'i', 'i', ' ') /* 604 */
ORVA_IROP (OP_INT_MUL_OVF, "int_mul_ovf", 'i', 'i', 'i', ' ') /* 605 */
ORVA_IROP (OP_INT_MUL_OVF_UN, "int_mul_ovf_un", 'i', 'i', 'i', ' ') /* 606 */
ORVA_IROP (OP_INT_SUB_OVF, "int_sub_ovf", 'i', 'i', 'i', ' ') /* 607 */
ORVA_IROP (OP_INT_SUB_OVF_UN, "int_sub_ovf_un", 'i', 'i', 'i', ' ') /* 608 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I1_UN, "int_conv_to_ovf_i1_un", 'i', 'i', ' ', ' ') /* 609 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I2_UN, "int_conv_to_ovf_i2_un", 'i', 'i', ' ', ' ') /* 610 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I4_UN, "int_conv_to_ovf_i4_un", 'i', 'i', ' ', ' ') /* 611 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I8_UN, "int_conv_to_ovf_i8_un", 'i', 'i', ' ', ' ') /* 612 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U1_UN, "int_conv_to_ovf_u1_un", 'i', 'i', ' ', ' ') /* 613 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U2_UN, "int_conv_to_ovf_u2_un", 'i', 'i', ' ', ' ') /* 614 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U4_UN, "int_conv_to_ovf_u4_un", 'i', 'i', ' ', ' ') /* 615 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U8_UN, "int_conv_to_ovf_u8_un", 'i', 'i', ' ', ' ') /* 616 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I_UN, "int_conv_to_ovf_i_un", 'i', 'i', ' ', ' ') /* 617 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U_UN, "int_conv_to_ovf_u_un", 'i', 'i', ' ', ' ') /* 618 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I1, "int_conv_to_ovf_i1", 'i', 'i', ' ', ' ') /* 619 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U1, "int_conv_to_ovf_u1", 'i', 'i', ' ', ' ') /* 620 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I2, "int_conv_to_ovf_i2", 'i', 'i', ' ', ' ') /* 621 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U2, "int_conv_to_ovf_u2", 'i', 'i', ' ', ' ') /* 622 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I4, "int_conv_to_ovf_i4", 'i', 'i', ' ', ' ') /* 623 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U4, "int_conv_to_ovf_u4", 'i', 'i', ' ', ' ') /* 624 */
ORVA_IROP (OP_INT_CONV_TO_OVF_I8, "int_conv_to_ovf_i8", 'i', 'i', ' ', ' ') /* 625 */
ORVA_IROP (OP_INT_CONV_TO_OVF_U8, "int_conv_to_ovf_u8", 'i', 'i', ' ', ' ') /* 626 */
ORVA_IROP (OP_INT_ADC, "int_adc", 'i', 'i', 'i', ' ') /* 627 */
ORVA_IROP (OP_INT_ADC_IMM, "int_adc_imm", 'i', 'i', ' ', ' ') /* 628 */
ORVA_IROP (OP_INT_SBB, "int_sbb", 'i', 'i', 'i', ' ') /* 629 */
ORVA_IROP (OP_INT_SBB_IMM, "int_sbb_imm", 'i', 'i', ' ', ' ') /* 630 */
ORVA_IROP (OP_INT_ADDCC, "int_addcc", 'i', 'i', 'i', ' ') /* 631 */
ORVA_IROP (OP_INT_SUBCC, "int_subcc", 'i', 'i', 'i', ' ') /* 632 */
ORVA_IROP (OP_INT_ADD_IMM, "int_add_imm", 'i', 'i', ' ', ' ') /* 633 */
ORVA_IROP (OP_INT_SUB_IMM, "int_sub_imm", 'i', 'i', ' ', ' ') /* 634 */
ORVA_IROP (OP_INT_MUL_IMM, "int_mul_imm", 'i', 'i', ' ', ' ') /* 635 */
ORVA_IROP (OP_INT_DIV_IMM, "int_div_imm", 'i', 'i', ' ', ' ') /* 636 */
ORVA_IROP (OP_INT_DIV_UN_IMM, "int_div_un_imm", 'i', 'i', ' ', ' ') /* 637 */
ORVA_IROP (OP_INT_REM_IMM, "int_rem_imm", 'i', 'i', ' ', ' ') /* 638 */
ORVA_IROP (OP_INT_REM_UN_IMM, "int_rem_un_imm", 'i', 'i', ' ', ' ') /* 639 */
ORVA_IROP (OP_INT_AND_IMM, "int_and_imm", 'i', 'i', ' ', ' ') /* 640 */
ORVA_IROP (OP_INT_OR_IMM, "int_or_imm", 'i', 'i', ' ', ' ') /* 641 */
ORVA_IROP (OP_INT_XOR_IMM, "int_xor_imm", 'i', 'i', ' ', ' ') /* 642 */
ORVA_IROP (OP_INT_SHL_IMM, "int_shl_imm", 'i', 'i', ' ', ' ') /* 643 */
ORVA_IROP (OP_INT_SHR_IMM, "int_shr_imm", 'i', 'i', ' ', ' ') /* 644 */
ORVA_IROP (OP_INT_SHR_UN_IMM, "int_shr_un_imm", 'i', 'i', ' ', ' ') /* 645 */
ORVA_IROP (OP_INT_CEQ, "int_ceq", 'i', ' ', ' ', ' ') /* 646 */
ORVA_IROP (OP_INT_CGT, "int_cgt", 'i', ' ', ' ', ' ') /* 647 */
ORVA_IROP (OP_INT_CGT_UN, "int_cgt_un", 'i', ' ', ' ', ' ') /* 648 */
ORVA_IROP (OP_INT_CLT, "int_clt", 'i', ' ', ' ', ' ') /* 649 */
ORVA_IROP (OP_INT_CLT_UN, "int_clt_un", 'i', ' ', ' ', ' ') /* 650 */
ORVA_IROP (OP_INT_CNEQ, "int_cneq", 'i', ' ', ' ', ' ') /* 651 */
ORVA_IROP (OP_INT_CGE, "int_cge", 'i', ' ', ' ', ' ') /* 652 */
ORVA_IROP (OP_INT_CLE, "int_cle", 'i', ' ', ' ', ' ') /* 653 */
ORVA_IROP (OP_INT_CGE_UN, "int_cge_un", 'i', ' ', ' ', ' ') /* 654 */
ORVA_IROP (OP_INT_CLE_UN, "int_cle_un", 'i', ' ', ' ', ' ') /* 655 */
ORVA_IROP (OP_INT_BEQ, "int_beq", ' ', ' ', ' ', ' ') /* 656 */
ORVA_IROP (OP_INT_BGE, "int_bge", ' ', ' ', ' ', ' ') /* 657 */
ORVA_IROP (OP_INT_BGT, "int_bgt", ' ', ' ', ' ', ' ') /* 658 */
ORVA_IROP (OP_INT_BLE, "int_ble", ' ', ' ', ' ', ' ') /* 659 */
ORVA_IROP (OP_INT_BLT, "int_blt", ' ', ' ', ' ', ' ') /* 660 */
ORVA_IROP (OP_INT_BNE_UN, "int_bne_un", ' ', ' ', ' ', ' ') /* 661 */
ORVA_IROP (OP_INT_BGE_UN, "int_bge_un", ' ', ' ', ' ', ' ') /* 662 */
ORVA_IROP (OP_INT_BGT_UN, "int_bgt_un", ' ', ' ', ' ', ' ') /* 663 */
ORVA_IROP (OP_INT_BLE_UN, "int_ble_un", ' ', ' ', ' ', ' ') /* 664 */
ORVA_IROP (OP_INT_BLT_UN, "int_blt_un", ' ', ' ', ' ', ' ') /* 665 */
ORVA_IROP (OP_FLOAT_BEQ, "float_beq", ' ', ' ', ' ', ' ') /* 666 */
ORVA_IROP (OP_FLOAT_BGE, "float_bge", ' ', ' ', ' ', ' ') /* 667 */
ORVA_IROP (OP_FLOAT_BGT, "float_bgt", ' ', ' ', ' ', ' ') /* 668 */
ORVA_IROP (OP_FLOAT_BLE, "float_ble", ' ', ' ', ' ', ' ') /* 669 */
ORVA_IROP (OP_FLOAT_BLT, "float_blt", ' ', ' ', ' ', ' ') /* 670 */
ORVA_IROP (OP_FLOAT_BNE_UN, "float_bne_un", ' ', ' ', ' ', ' ') /* 671 */
ORVA_IROP (OP_FLOAT_BGE_UN, "float_bge_un", ' ', ' ', ' ', ' ') /* 672 */
ORVA_IROP (OP_FLOAT_BGT_UN, "float_bgt_un", ' ', ' ', ' ', ' ') /* 673 */
ORVA_IROP (OP_FLOAT_BLE_UN, "float_ble_un", ' ', ' ', ' ', ' ') /* 674 */
ORVA_IROP (OP_FLOAT_BLT_UN, "float_blt_un", ' ', ' ', ' ', ' ') /* 675 */
ORVA_IROP (OP_FLOAT_ADD, "float_add", 'f', 'f', 'f', ' ') /* 676 */
ORVA_IROP (OP_FLOAT_SUB, "float_sub", 'f', 'f', 'f', ' ') /* 677 */
ORVA_IROP (OP_FLOAT_MUL, "float_mul", 'f', 'f', 'f', ' ') /* 678 */
ORVA_IROP (OP_FLOAT_DIV, "float_div", 'f', 'f', 'f', ' ') /* 679 */
ORVA_IROP (OP_FLOAT_DIV_UN, "float_div_un", 'f', 'f', 'f', ' ') /* 680 */
ORVA_IROP (OP_FLOAT_REM, "float_rem", 'f', 'f', 'f', ' ') /* 681 */
ORVA_IROP (OP_FLOAT_REM_UN, "float_rem_un", 'f', 'f', 'f', ' ') /* 682 */
ORVA_IROP (OP_FLOAT_NEG, "float_neg", 'f', 'f', ' ', ' ') /* 683 */
ORVA_IROP (OP_FLOAT_NOT, "float_not", 'f', 'f', ' ', ' ') /* 684 */
ORVA_IROP (OP_FLOAT_CONV_TO_I1, "float_conv_to_i1", 'i', 'f', ' ', ' ') /* 685 */
ORVA_IROP (OP_FLOAT_CONV_TO_I2, "float_conv_to_i2", 'i', 'f', ' ', ' ') /* 686 */
ORVA_IROP (OP_FLOAT_CONV_TO_I4, "float_conv_to_i4", 'i', 'f', ' ', ' ') /* 687 */
ORVA_IROP (OP_FLOAT_CONV_TO_I8, "float_conv_to_i8", 'l', 'f', ' ', ' ') /* 688 */
ORVA_IROP (OP_FLOAT_CONV_TO_R4, "float_conv_to_r4", 'f', 'f', ' ', ' ') /* 689 */
ORVA_IROP (OP_FLOAT_CONV_TO_R8, "float_conv_to_r8", 'f', 'f', ' ', ' ') /* 690 */
ORVA_IROP (OP_FLOAT_CONV_TO_U4, "float_conv_to_u4", 'i', 'f', ' ', ' ') /* 691 */
ORVA_IROP (OP_FLOAT_CONV_TO_U8, "float_conv_to_u8", 'l', 'f', ' ', ' ') /* 692 */
ORVA_IROP (OP_FLOAT_CONV_TO_U2, "float_conv_to_u2", 'i', 'f', ' ', ' ') /* 693 */
ORVA_IROP (OP_FLOAT_CONV_TO_U1, "float_conv_to_u1", 'i', 'f', ' ', ' ') /* 694 */
ORVA_IROP (OP_FLOAT_CONV_TO_I, "float_conv_to_i", 'i', 'f', ' ', ' ') /* 695 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I, "float_conv_to_ovf_i", 'i', 'f', ' ', ' ') /* 696 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVD_U, "float_conv_to_ovd_u", 'i', 'f', ' ', ' ') /* 697 */
ORVA_IROP (OP_FLOAT_ADD_OVF, "float_add_ovf", 'f', 'f', 'f', ' ') /* 698 */
ORVA_IROP (OP_FLOAT_ADD_OVF_UN, "float_add_ovf_un", 'f', 'f', 'f', ' ') /* 699 */
ORVA_IROP (OP_FLOAT_MUL_OVF, "float_mul_ovf", 'f', 'f', 'f', ' ') /* 700 */
ORVA_IROP (OP_FLOAT_MUL_OVF_UN, "float_mul_ovf_un", 'f', 'f', 'f', ' ') /* 701 */
ORVA_IROP (OP_FLOAT_SUB_OVF, "float_sub_ovf", 'f', 'f', 'f', ' ') /* 702 */
ORVA_IROP (OP_FLOAT_SUB_OVF_UN, "float_sub_ovf_un", 'f', 'f', 'f', ' ') /* 703 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I1_UN, "float_conv_to_ovf_i1_un", 'i', 'f', ' ', ' ') /* 704 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I2_UN, "float_conv_to_ovf_i2_un", 'i', 'f', ' ', ' ') /* 705 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I4_UN, "float_conv_to_ovf_i4_un", 'i', 'f', ' ', ' ') /* 706 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I8_UN, "float_conv_to_ovf_i8_un", 'i', 'f', ' ', ' ') /* 707 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U1_UN, "float_conv_to_ovf_u1_un", 'i', 'f', ' ', ' ') /* 708 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U2_UN, "float_conv_to_ovf_u2_un", 'i', 'f', ' ', ' ') /* 709 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U4_UN, "float_conv_to_ovf_u4_un", 'i', 'f', ' ', ' ') /* 710 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U8_UN, "float_conv_to_ovf_u8_un", 'i', 'f', ' ', ' ') /* 711 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I_UN, "float_conv_to_ovf_i_un", 'i', 'f', ' ', ' ') /* 712 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U_UN, "float_conv_to_ovf_u_un", 'i', 'f', ' ', ' ') /* 713 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I1, "float_conv_to_ovf_i1", 'i', 'f', ' ', ' ') /* 714 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U1, "float_conv_to_ovf_u1", 'i', 'f', ' ', ' ') /* 715 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I2, "float_conv_to_ovf_i2", 'i', 'f', ' ', ' ') /* 716 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U2, "float_conv_to_ovf_u2", 'i', 'f', ' ', ' ') /* 717 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I4, "float_conv_to_ovf_i4", 'i', 'f', ' ', ' ') /* 718 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U4, "float_conv_to_ovf_u4", 'i', 'f', ' ', ' ') /* 719 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_I8, "float_conv_to_ovf_i8", 'i', 'f', ' ', ' ') /* 720 */
ORVA_IROP (OP_FLOAT_CONV_TO_OVF_U8, "float_conv_to_ovf_u8", 'i', 'f', ' ', ' ') /* 721 */
ORVA_IROP (OP_FLOAT_CEQ, "float_ceq", 'i', 'f', 'f', ' ') /* 722 */
ORVA_IROP (OP_FLOAT_CGT, "float_cgt", 'i', 'f', 'f', ' ') /* 723 */
ORVA_IROP (OP_FLOAT_CGT_UN, "float_cgt_un", 'i', 'f', 'f', ' ') /* 724 */
ORVA_IROP (OP_FLOAT_CLT, "float_clt", 'i', 'f', 'f', ' ') /* 725 */
ORVA_IROP (OP_FLOAT_CLT_UN, "float_clt_un", 'i', 'f', 'f', ' ') /* 726 */
ORVA_IROP (OP_FLOAT_CNEQ, "float_cneq", 'i', 'f', 'f', ' ') /* 727 */
ORVA_IROP (OP_FLOAT_CGE, "float_cge", 'i', 'f', 'f', ' ') /* 728 */
ORVA_IROP (OP_FLOAT_CLE, "float_cle", 'i', 'f', 'f', ' ') /* 729 */
ORVA_IROP (OP_FLOAT_CEQ_MEMBASE, "float_ceq_membase", 'i', 'f', 'i', ' ') /* 730 */
ORVA_IROP (OP_FLOAT_CGT_MEMBASE, "float_cgt_membase", 'i', 'f', 'i', ' ') /* 731 */
ORVA_IROP (OP_FLOAT_CGT_UN_MEMBASE, "float_cgt_un_membase", 'i', 'f', 'i', ' ') /* 732 */
ORVA_IROP (OP_FLOAT_CLT_MEMBASE, "float_clt_membase", 'i', 'f', 'i', ' ') /* 733 */
ORVA_IROP (OP_FLOAT_CLT_UN_MEMBASE, "float_clt_un_membase", 'i', 'f', 'i', ' ') /* 734 */
ORVA_IROP (OP_FLOAT_CONV_TO_U, "float_conv_to_u", 'i', 'f', ' ', ' ') /* 735 */
ORVA_IROP (OP_CKFINITE, "ckfinite", 'f', 'f', ' ', ' ') /* 736 */
ORVA_IROP (OP_FLOAT_GETLOW32, "float_getlow32", 'i', 'f', ' ', ' ') /* 737 */
ORVA_IROP (OP_FLOAT_GETHIGH32, "float_gethigh32", 'i', 'f', ' ', ' ') /* 738 */
ORVA_IROP (OP_JUMP_TABLE, "jump_table", 'i', ' ', ' ', ' ') /* 739 */
ORVA_IROP (OP_AOT_CONST, "aot_const", 'i', ' ', ' ', ' ') /* 740 */
ORVA_IROP (OP_PATCH_INFO, "patch_info", ' ', ' ', ' ', ' ') /* 741 */
ORVA_IROP (OP_GOT_ENTRY, "got_entry", 'i', 'i', ' ', ' ') /* 742 */
ORVA_IROP (OP_CALL_HANDLER, "call_handler", ' ', ' ', ' ', ' ') /* 743 */
ORVA_IROP (OP_START_HANDLER, "start_handler", ' ', ' ', ' ', ' ') /* 744 */
ORVA_IROP (OP_ENDFILTER, "endfilter", ' ', 'i', ' ', ' ') /* 745 */
ORVA_IROP (OP_ENDFINALLY, "endfinally", ' ', ' ', ' ', ' ') /* 746 */
ORVA_IROP (OP_BIGMUL, "bigmul", 'l', 'i', 'i', ' ') /* 747 */
ORVA_IROP (OP_BIGMUL_UN, "bigmul_un", 'l', 'i', 'i', ' ') /* 748 */
ORVA_IROP (OP_INT_MIN_UN, "int_min_un", 'i', 'i', 'i', ' ') /* 749 */
ORVA_IROP (OP_INT_MAX_UN, "int_max_un", 'i', 'i', 'i', ' ') /* 750 */
ORVA_IROP (OP_LONG_MIN_UN, "long_min_un", 'l', 'l', 'l', ' ') /* 751 */
ORVA_IROP (OP_LONG_MAX_UN, "long_max_un", 'l', 'l', 'l', ' ') /* 752 */
ORVA_IROP (OP_MIN, "min", 'i', 'i', 'i', ' ') /* 753 */
ORVA_IROP (OP_MAX, "max", 'i', 'i', 'i', ' ') /* 754 */
ORVA_IROP (OP_INT_MIN, "int_min", 'i', 'i', 'i', ' ') /* 755 */
ORVA_IROP (OP_INT_MAX, "int_max", 'i', 'i', 'i', ' ') /* 756 */
ORVA_IROP (OP_LONG_MIN, "long_min", 'l', 'l', 'l', ' ') /* 757 */
ORVA_IROP (OP_LONG_MAX, "long_max", 'l', 'l', 'l', ' ') /* 758 */
ORVA_IROP (OP_ADC, "adc", 'i', 'i', 'i', ' ') /* 759 */
ORVA_IROP (OP_ADC_IMM, "adc_imm", 'i', 'i', ' ', ' ') /* 760 */
ORVA_IROP (OP_SBB, "sbb", 'i', 'i', 'i', ' ') /* 761 */
ORVA_IROP (OP_SBB_IMM, "sbb_imm", 'i', 'i', ' ', ' ') /* 762 */
ORVA_IROP (OP_ADDCC, "addcc", 'i', 'i', 'i', ' ') /* 763 */
ORVA_IROP (OP_ADDCC_IMM, "addcc_imm", 'i', 'i', ' ', ' ') /* 764 */
ORVA_IROP (OP_SUBCC, "subcc", 'i', 'i', 'i', ' ') /* 765 */
ORVA_IROP (OP_SUBCC_IMM, "subcc_imm", 'i', 'i', ' ', ' ') /* 766 */
ORVA_IROP (OP_BR_REG, "br_reg", ' ', 'i', ' ', ' ') /* 767 */
ORVA_IROP (OP_SEXT_I1, "sext_i1", 'i', 'i', ' ', ' ') /* 768 */
ORVA_IROP (OP_SEXT_I2, "sext_i2", 'i', 'i', ' ', ' ') /* 769 */
ORVA_IROP (OP_SEXT_I4, "sext_i4", 'l', 'i', ' ', ' ') /* 770 */
ORVA_IROP (OP_ZEXT_I1, "zext_i1", 'i', 'i', ' ', ' ') /* 771 */
ORVA_IROP (OP_ZEXT_I2, "zext_i2", 'i', 'i', ' ', ' ') /* 772 */
ORVA_IROP (OP_ZEXT_I4, "zext_i4", 'l', 'i', ' ', ' ') /* 773 */
ORVA_IROP (OP_CNE, "cne", ' ', ' ', ' ', ' ') /* 774 */
ORVA_IROP (OP_TRUNC_I4, "trunc_i4", 'i', 'l', ' ', ' ') /* 775 */
ORVA_IROP (OP_ADD_OVF_CARRY, "add_ovf_carry", 'i', 'i', 'i', ' ') /* 776 */
ORVA_IROP (OP_SUB_OVF_CARRY, "sub_ovf_carry", 'i', 'i', 'i', ' ') /* 777 */
ORVA_IROP (OP_ADD_OVF_UN_CARRY, "add_ovf_un_carry", 'i', 'i', 'i', ' ') /* 778 */
ORVA_IROP (OP_SUB_OVF_UN_CARRY, "sub_ovf_un_carry", 'i', 'i', 'i', ' ') /* 779 */
ORVA_IROP (OP_LADDCC, "laddcc", 'l', 'l', 'l', ' ') /* 780 */
ORVA_IROP (OP_LSUBCC, "lsubcc", 'l', 'l', 'l', ' ') /* 781 */
ORVA_IROP (OP_SIN, "sin", 'f', 'f', ' ', ' ') /* 782 */
ORVA_IROP (OP_COS, "cos", 'f', 'f', ' ', ' ') /* 783 */
ORVA_IROP (OP_ABS, "abs", 'f', 'f', ' ', ' ') /* 784 */
ORVA_IROP (OP_TAN, "tan", 'f', 'f', ' ', ' ') /* 785 */
ORVA_IROP (OP_ATAN, "atan", 'f', 'f', ' ', ' ') /* 786 */
ORVA_IROP (OP_SQRT, "sqrt", 'f', 'f', ' ', ' ') /* 787 */
ORVA_IROP (OP_ROUND, "round", 'f', 'f', ' ', ' ') /* 788 */
ORVA_IROP (OP_STRLEN, "strlen", 'i', 'i', ' ', ' ') /* 789 */
ORVA_IROP (OP_NEWARR, "newarr", 'i', 'i', ' ', ' ') /* 790 */
ORVA_IROP (OP_LDLEN, "ldlen", 'i', 'i', ' ', ' ') /* 791 */
ORVA_IROP (OP_BOUNDS_CHECK, "bounds_check", ' ', 'i', 'i', ' ') /* 792 */
ORVA_IROP (OP_GETLDELEMA2, "getldelema2", ' ', ' ', ' ', ' ') /* 793 */
ORVA_IROP (OP_MEMCPY, "memcpy", ' ', ' ', ' ', ' ') /* 794 */
ORVA_IROP (OP_MEMSET, "memset", ' ', ' ', ' ', ' ') /* 795 */
ORVA_IROP (OP_SAVE_LMF, "save_lmf", ' ', ' ', ' ', ' ') /* 796 */
ORVA_IROP (OP_RESTORE_LMF, "restore_lmf", ' ', ' ', ' ', ' ') /* 797 */
ORVA_IROP (OP_CARD_TABLE_WBARRIER, "card_table_wbarrier", ' ', 'i', 'i', ' ') /* 798 */
ORVA_IROP (OP_TLS_GET, "tls_get", 'i', ' ', ' ', ' ') /* 799 */
ORVA_IROP (OP_TLS_GET_REG, "tls_get_reg", 'i', 'i', ' ', ' ') /* 800 */
ORVA_IROP (OP_TLS_SET, "tls_set", ' ', 'i', ' ', ' ') /* 801 */
ORVA_IROP (OP_TLS_SET_REG, "tls_set_reg", ' ', 'i', 'i', ' ') /* 802 */
ORVA_IROP (OP_LOAD_GOTADDR, "load_gotaddr", 'i', ' ', ' ', ' ') /* 803 */
ORVA_IROP (OP_DUMMY_USE, "dummy_use", ' ', 'i', ' ', ' ') /* 804 */
ORVA_IROP (OP_DUMMY_STORE, "dummy_store", ' ', ' ', ' ', ' ') /* 805 */
ORVA_IROP (OP_NOT_REACHED, "not_reached", ' ', ' ', ' ', ' ') /* 806 */
ORVA_IROP (OP_NOT_NULL, "not_null", ' ', 'i', ' ', ' ') /* 807 */
ORVA_IROP (OP_ADDPS, "addps", 'x', 'x', 'x', ' ') /* 808 */
ORVA_IROP (OP_DIVPS, "divps", 'x', 'x', 'x', ' ') /* 809 */
ORVA_IROP (OP_MULPS, "mulps", 'x', 'x', 'x', ' ') /* 810 */
ORVA_IROP (OP_SUBPS, "subps", 'x', 'x', 'x', ' ') /* 811 */
ORVA_IROP (OP_MAXPS, "maxps", 'x', 'x', 'x', ' ') /* 812 */
ORVA_IROP (OP_MINPS, "minps", 'x', 'x', 'x', ' ') /* 813 */
ORVA_IROP (OP_COMPPS, "compps", 'x', 'x', 'x', ' ') /* 814 */
ORVA_IROP (OP_ANDPS, "andps", 'x', 'x', 'x', ' ') /* 815 */
ORVA_IROP (OP_ANDNPS, "andnps", 'x', 'x', 'x', ' ') /* 816 */
ORVA_IROP (OP_ORPS, "orps", 'x', 'x', 'x', ' ') /* 817 */
ORVA_IROP (OP_XORPS, "xorps", 'x', 'x', 'x', ' ') /* 818 */
ORVA_IROP (OP_HADDPS, "haddps", 'x', 'x', 'x', ' ') /* 819 */
ORVA_IROP (OP_HSUBPS, "hsubps", 'x', 'x', 'x', ' ') /* 820 */
ORVA_IROP (OP_ADDSUBPS, "addsubps", 'x', 'x', 'x', ' ') /* 821 */
ORVA_IROP (OP_DUPPS_LOW, "dupps_low", 'x', 'x', ' ', ' ') /* 822 */
ORVA_IROP (OP_DUPPS_HIGH, "dupps_high", 'x', 'x', ' ', ' ') /* 823 */
ORVA_IROP (OP_RSQRTPS, "rsqrtps", 'x', 'x', ' ', ' ') /* 824 */
ORVA_IROP (OP_SQRTPS, "sqrtps", 'x', 'x', ' ', ' ') /* 825 */
ORVA_IROP (OP_RCPPS, "rcpps", 'x', 'x', ' ', ' ') /* 826 */
ORVA_IROP (OP_PSHUFFLEW_HIGH, "pshufflew_high", 'x', 'x', ' ', ' ') /* 827 */
ORVA_IROP (OP_PSHUFFLEW_LOW, "pshufflew_low", 'x', 'x', ' ', ' ') /* 828 */
ORVA_IROP (OP_PSHUFFLED, "pshuffled", 'x', 'x', ' ', ' ') /* 829 */
ORVA_IROP (OP_SHUFPS, "shufps", 'x', 'x', 'x', ' ') /* 830 */
ORVA_IROP (OP_SHUFPD, "shufpd", 'x', 'x', 'x', ' ') /* 831 */
ORVA_IROP (OP_ADDPD, "addpd", 'x', 'x', 'x', ' ') /* 832 */
ORVA_IROP (OP_DIVPD, "divpd", 'x', 'x', 'x', ' ') /* 833 */
ORVA_IROP (OP_MULPD, "mulpd", 'x', 'x', 'x', ' ') /* 834 */
ORVA_IROP (OP_SUBPD, "subpd", 'x', 'x', 'x', ' ') /* 835 */
ORVA_IROP (OP_MAXPD, "maxpd", 'x', 'x', 'x', ' ') /* 836 */
ORVA_IROP (OP_MINPD, "minpd", 'x', 'x', 'x', ' ') /* 837 */
ORVA_IROP (OP_COMPPD, "comppd", 'x', 'x', 'x', ' ') /* 838 */
ORVA_IROP (OP_ANDPD, "andpd", 'x', 'x', 'x', ' ') /* 839 */
ORVA_IROP (OP_ANDNPD, "andnpd", 'x', 'x', 'x', ' ') /* 840 */
ORVA_IROP (OP_ORPD, "orpd", 'x', 'x', 'x', ' ') /* 841 */
ORVA_IROP (OP_XORPD, "xorpd", 'x', 'x', 'x', ' ') /* 842 */
ORVA_IROP (OP_HADDPD, "haddpd", 'x', 'x', 'x', ' ') /* 843 */
ORVA_IROP (OP_HSUBPD, "hsubpd", 'x', 'x', 'x', ' ') /* 844 */
ORVA_IROP (OP_ADDSUBPD, "addsubpd", 'x', 'x', 'x', ' ') /* 845 */
ORVA_IROP (OP_DUPPD, "duppd", 'x', 'x', ' ', ' ') /* 846 */
ORVA_IROP (OP_SQRTPD, "sqrtpd", 'x', 'x', ' ', ' ') /* 847 */
ORVA_IROP (OP_EXTRACT_MASK, "extract_mask", 'i', 'x', ' ', ' ') /* 848 */
ORVA_IROP (OP_PAND, "pand", 'x', 'x', 'x', ' ') /* 849 */
ORVA_IROP (OP_POR, "por", 'x', 'x', 'x', ' ') /* 850 */
ORVA_IROP (OP_PXOR, "pxor", 'x', 'x', 'x', ' ') /* 851 */
ORVA_IROP (OP_PADDB, "paddb", 'x', 'x', 'x', ' ') /* 852 */
ORVA_IROP (OP_PADDW, "paddw", 'x', 'x', 'x', ' ') /* 853 */
ORVA_IROP (OP_PADDD, "paddd", 'x', 'x', 'x', ' ') /* 854 */
ORVA_IROP (OP_PADDQ, "paddq", 'x', 'x', 'x', ' ') /* 855 */
ORVA_IROP (OP_PSUBB, "psubb", 'x', 'x', 'x', ' ') /* 856 */
ORVA_IROP (OP_PSUBW, "psubw", 'x', 'x', 'x', ' ') /* 857 */
ORVA_IROP (OP_PSUBD, "psubd", 'x', 'x', 'x', ' ') /* 858 */
ORVA_IROP (OP_PSUBQ, "psubq", 'x', 'x', 'x', ' ') /* 859 */
ORVA_IROP (OP_PMAXB_UN, "pmaxb_un", 'x', 'x', 'x', ' ') /* 860 */
ORVA_IROP (OP_PMAXW_UN, "pmaxw_un", 'x', 'x', 'x', ' ') /* 861 */
ORVA_IROP (OP_PMAXD_UN, "pmaxd_un", 'x', 'x', 'x', ' ') /* 862 */
ORVA_IROP (OP_PMAXB, "pmaxb", 'x', 'x', 'x', ' ') /* 863 */
ORVA_IROP (OP_PMAXW, "pmaxw", 'x', 'x', 'x', ' ') /* 864 */
ORVA_IROP (OP_PMAXD, "pmaxd", 'x', 'x', 'x', ' ') /* 865 */
ORVA_IROP (OP_PAVGB_UN, "pavgb_un", 'x', 'x', 'x', ' ') /* 866 */
ORVA_IROP (OP_PAVGW_UN, "pavgw_un", 'x', 'x', 'x', ' ') /* 867 */
ORVA_IROP (OP_PMINB_UN, "pminb_un", 'x', 'x', 'x', ' ') /* 868 */
ORVA_IROP (OP_PMINW_UN, "pminw_un", 'x', 'x', 'x', ' ') /* 869 */
ORVA_IROP (OP_PMIND_UN, "pmind_un", 'x', 'x', 'x', ' ') /* 870 */
ORVA_IROP (OP_PMINB, "pminb", 'x', 'x', 'x', ' ') /* 871 */
ORVA_IROP (OP_PMINW, "pminw", 'x', 'x', 'x', ' ') /* 872 */
ORVA_IROP (OP_PMIND, "pmind", 'x', 'x', 'x', ' ') /* 873 */
ORVA_IROP (OP_PCMPEQB, "pcmpeqb", 'x', 'x', 'x', ' ') /* 874 */
ORVA_IROP (OP_PCMPEQW, "pcmpeqw", 'x', 'x', 'x', ' ') /* 875 */
ORVA_IROP (OP_PCMPEQD, "pcmpeqd", 'x', 'x', 'x', ' ') /* 876 */
ORVA_IROP (OP_PCMPEQQ, "pcmpeqq", 'x', 'x', 'x', ' ') /* 877 */
ORVA_IROP (OP_PCMPGTB, "pcmpgtb", 'x', 'x', 'x', ' ') /* 878 */
ORVA_IROP (OP_PCMPGTW, "pcmpgtw", 'x', 'x', 'x', ' ') /* 879 */
ORVA_IROP (OP_PCMPGTD, "pcmpgtd", 'x', 'x', 'x', ' ') /* 880 */
ORVA_IROP (OP_PCMPGTQ, "pcmpgtq", 'x', 'x', 'x', ' ') /* 881 */
ORVA_IROP (OP_PSUMABSDIFF, "psumabsdiff", 'x', 'x', 'x', ' ') /* 882 */
ORVA_IROP (OP_UNPACK_LOWB, "unpack_lowb", 'x', 'x', 'x', ' ') /* 883 */
ORVA_IROP (OP_UNPACK_LOWW, "unpack_loww", 'x', 'x', 'x', ' ') /* 884 */
ORVA_IROP (OP_UNPACK_LOWD, "unpack_lowd", 'x', 'x', 'x', ' ') /* 885 */
ORVA_IROP (OP_UNPACK_LOWQ, "unpack_lowq", 'x', 'x', 'x', ' ') /* 886 */
ORVA_IROP (OP_UNPACK_LOWPS, "unpack_lowps", 'x', 'x', 'x', ' ') /* 887 */
ORVA_IROP (OP_UNPACK_LOWPD, "unpack_lowpd", 'x', 'x', 'x', ' ') /* 888 */
ORVA_IROP (OP_UNPACK_HIGHB, "unpack_highb", 'x', 'x', 'x', ' ') /* 889 */
ORVA_IROP (OP_UNPACK_HIGHW, "unpack_highw", 'x', 'x', 'x', ' ') /* 890 */
ORVA_IROP (OP_UNPACK_HIGHD, "unpack_highd", 'x', 'x', 'x', ' ') /* 891 */
ORVA_IROP (OP_UNPACK_HIGHQ, "unpack_highq", 'x', 'x', 'x', ' ') /* 892 */
ORVA_IROP (OP_UNPACK_HIGHPS, "unpack_highps", 'x', 'x', 'x', ' ') /* 893 */
ORVA_IROP (OP_UNPACK_HIGHPD, "unpack_highpd", 'x', 'x', 'x', ' ') /* 894 */
ORVA_IROP (OP_PACKW, "packw", 'x', 'x', 'x', ' ') /* 895 */
ORVA_IROP (OP_PACKD, "packd", 'x', 'x', 'x', ' ') /* 896 */
ORVA_IROP (OP_PACKW_UN, "packw_un", 'x', 'x', 'x', ' ') /* 897 */
ORVA_IROP (OP_PACKD_UN, "packd_un", 'x', 'x', 'x', ' ') /* 898 */
ORVA_IROP (OP_PADDB_SAT, "paddb_sat", 'x', 'x', 'x', ' ') /* 899 */
ORVA_IROP (OP_PADDB_SAT_UN, "paddb_sat_un", 'x', 'x', 'x', ' ') /* 900 */
ORVA_IROP (OP_PADDW_SAT, "paddw_sat", 'x', 'x', 'x', ' ') /* 901 */
ORVA_IROP (OP_PADDW_SAT_UN, "paddw_sat_un", 'x', 'x', 'x', ' ') /* 902 */
ORVA_IROP (OP_PSUBB_SAT, "psubb_sat", 'x', 'x', 'x', ' ') /* 903 */
ORVA_IROP (OP_PSUBB_SAT_UN, "psubb_sat_un", 'x', 'x', 'x', ' ') /* 904 */
ORVA_IROP (OP_PSUBW_SAT, "psubw_sat", 'x', 'x', 'x', ' ') /* 905 */
ORVA_IROP (OP_PSUBW_SAT_UN, "psubw_sat_un", 'x', 'x', 'x', ' ') /* 906 */
ORVA_IROP (OP_PMULW, "pmulw", 'x', 'x', 'x', ' ') /* 907 */
ORVA_IROP (OP_PMULD, "pmuld", 'x', 'x', 'x', ' ') /* 908 */
ORVA_IROP (OP_PMULQ, "pmulq", 'x', 'x', 'x', ' ') /* 909 */
ORVA_IROP (OP_PMUL_HIGH_UN, "pmul_high_un", 'x', 'x', 'x', ' ') /* 910 */
ORVA_IROP (OP_PMUL_HIGH, "pmul_high", 'x', 'x', 'x', ' ') /* 911 */
ORVA_IROP (OP_PSHRW, "pshrw", 'x', 'x', ' ', ' ') /* 912 */
ORVA_IROP (OP_PSHRW_REG, "pshrw_reg", 'x', 'x', 'x', ' ') /* 913 */
ORVA_IROP (OP_PSARW, "psarw", 'x', 'x', ' ', ' ') /* 914 */
ORVA_IROP (OP_PSARW_REG, "psarw_reg", 'x', 'x', 'x', ' ') /* 915 */
ORVA_IROP (OP_PSHLW, "pshlw", 'x', 'x', ' ', ' ') /* 916 */
ORVA_IROP (OP_PSHLW_REG, "pshlw_reg", 'x', 'x', 'x', ' ') /* 917 */
ORVA_IROP (OP_PSHRD, "pshrd", 'x', 'x', ' ', ' ') /* 918 */
ORVA_IROP (OP_PSHRD_REG, "pshrd_reg", 'x', 'x', 'x', ' ') /* 919 */
ORVA_IROP (OP_PSHRQ, "pshrq", 'x', 'x', ' ', ' ') /* 920 */
ORVA_IROP (OP_PSHRQ_REG, "pshrq_reg", 'x', 'x', 'x', ' ') /* 921 */
ORVA_IROP (OP_PSARD, "psard", 'x', 'x', ' ', ' ') /* 922 */
ORVA_IROP (OP_PSARD_REG, "psard_reg", 'x', 'x', 'x', ' ') /* 923 */
ORVA_IROP (OP_PSHLD, "pshld", 'x', 'x', ' ', ' ') /* 924 */
ORVA_IROP (OP_PSHLD_REG, "pshld_reg", 'x', 'x', 'x', ' ') /* 925 */
ORVA_IROP (OP_PSHLQ, "pshlq", 'x', 'x', ' ', ' ') /* 926 */
ORVA_IROP (OP_PSHLQ_REG, "pshlq_reg", 'x', 'x', 'x', ' ') /* 927 */
ORVA_IROP (OP_EXTRACT_I4, "extract_i4", 'i', 'x', ' ', ' ') /* 928 */
ORVA_IROP (OP_ICONV_TO_R8_RAW, "iconv_to_r8_raw", 'f', 'i', ' ', ' ') /* 929 */
ORVA_IROP (OP_EXTRACT_I2, "extract_i2", 'i', 'x', ' ', ' ') /* 930 */
ORVA_IROP (OP_EXTRACT_U2, "extract_u2", 'i', 'x', ' ', ' ') /* 931 */
ORVA_IROP (OP_EXTRACT_I1, "extract_i1", 'i', 'x', ' ', ' ') /* 932 */
ORVA_IROP (OP_EXTRACT_U1, "extract_u1", 'i', 'x', ' ', ' ') /* 933 */
ORVA_IROP (OP_EXTRACT_R8, "extract_r8", 'f', 'x', ' ', ' ') /* 934 */
ORVA_IROP (OP_EXTRACT_I8, "extract_i8", 'l', 'x', ' ', ' ') /* 935 */
ORVA_IROP (OP_INSERT_I1, "insert_i1", 'x', 'x', 'i', ' ') /* 936 */
ORVA_IROP (OP_INSERT_I4, "insert_i4", 'x', 'x', 'i', ' ') /* 937 */
ORVA_IROP (OP_INSERT_I8, "insert_i8", 'x', 'x', 'l', ' ') /* 938 */
ORVA_IROP (OP_INSERT_R4, "insert_r4", 'x', 'x', 'f', ' ') /* 939 */
ORVA_IROP (OP_INSERT_R8, "insert_r8", 'x', 'x', 'f', ' ') /* 940 */
ORVA_IROP (OP_INSERT_I2, "insert_i2", 'x', 'x', 'i', ' ') /* 941 */
ORVA_IROP (OP_EXTRACTX_U2, "extractx_u2", 'i', 'x', ' ', ' ') /* 942 */
ORVA_IROP (OP_INSERTX_U1_SLOW, "insertx_u1_slow", 'x', 'i', 'i', ' ') /* 943 */
ORVA_IROP (OP_INSERTX_I4_SLOW, "insertx_i4_slow", 'x', 'x', 'i', ' ') /* 944 */
ORVA_IROP (OP_INSERTX_R4_SLOW, "insertx_r4_slow", 'x', 'x', 'f', ' ') /* 945 */
ORVA_IROP (OP_INSERTX_R8_SLOW, "insertx_r8_slow", 'x', 'x', 'f', ' ') /* 946 */
ORVA_IROP (OP_INSERTX_I8_SLOW, "insertx_i8_slow", 'x', 'x', 'l', ' ') /* 947 */
ORVA_IROP (OP_FCONV_TO_R8_X, "fconv_to_r8_x", 'x', 'f', ' ', ' ') /* 948 */
ORVA_IROP (OP_XCONV_R8_TO_I4, "xconv_r8_to_i4", 'i', 'x', ' ', ' ') /* 949 */
ORVA_IROP (OP_ICONV_TO_X, "iconv_to_x", 'x', 'i', ' ', ' ') /* 950 */
ORVA_IROP (OP_EXPAND_I1, "expand_i1", 'x', 'i', ' ', ' ') /* 951 */
ORVA_IROP (OP_EXPAND_I2, "expand_i2", 'x', 'i', ' ', ' ') /* 952 */
ORVA_IROP (OP_EXPAND_I4, "expand_i4", 'x', 'i', ' ', ' ') /* 953 */
ORVA_IROP (OP_EXPAND_R4, "expand_r4", 'x', 'f', ' ', ' ') /* 954 */
ORVA_IROP (OP_EXPAND_I8, "expand_i8", 'x', 'l', ' ', ' ') /* 955 */
ORVA_IROP (OP_EXPAND_R8, "expand_r8", 'x', 'f', ' ', ' ') /* 956 */
ORVA_IROP (OP_PREFETCH_MEMBASE, "prefetch_membase", ' ', 'i', ' ', ' ') /* 957 */
ORVA_IROP (OP_CVTDQ2PD, "cvtdq2pd", 'x', 'x', ' ', ' ') /* 958 */
ORVA_IROP (OP_CVTDQ2PS, "cvtdq2ps", 'x', 'x', ' ', ' ') /* 959 */
ORVA_IROP (OP_CVTPD2DQ, "cvtpd2dq", 'x', 'x', ' ', ' ') /* 960 */
ORVA_IROP (OP_CVTPD2PS, "cvtpd2ps", 'x', 'x', ' ', ' ') /* 961 */
ORVA_IROP (OP_CVTPS2DQ, "cvtps2dq", 'x', 'x', ' ', ' ') /* 962 */
ORVA_IROP (OP_CVTPS2PD, "cvtps2pd", 'x', 'x', ' ', ' ') /* 963 */
ORVA_IROP (OP_CVTTPD2DQ, "cvttpd2dq", 'x', 'x', ' ', ' ') /* 964 */
ORVA_IROP (OP_CVTTPS2DQ, "cvttps2dq", 'x', 'x', ' ', ' ') /* 965 */
ORVA_IROP (OP_XMOVE, "xmove", 'x', 'x', ' ', ' ') /* 966 */
ORVA_IROP (OP_XZERO, "xzero", 'x', ' ', ' ', ' ') /* 967 */
ORVA_IROP (OP_XPHI, "xphi", 'x', ' ', ' ', ' ') /* 968 */
ORVA_IROP (OP_ATOMIC_ADD_I4, "atomic_add_i4", 'i', 'i', 'i', ' ') /* 969 */
ORVA_IROP (OP_ATOMIC_ADD_I8, "atomic_add_i8", 'i', 'i', 'i', ' ') /* 970 */
ORVA_IROP (OP_ATOMIC_EXCHANGE_I4, "atomic_exchange_i4", 'i', 'i', 'i', ' ') /* 971 */
ORVA_IROP (OP_ATOMIC_EXCHANGE_I8, "atomic_exchange_i8", 'i', 'i', 'i', ' ') /* 972 */
ORVA_IROP (OP_ATOMIC_CAS_I4, "atomic_cas_i4", 'i', 'i', 'i', 'i') /* 973 */
ORVA_IROP (OP_ATOMIC_CAS_I8, "atomic_cas_i8", 'i', 'i', 'i', 'i') /* 974 */
ORVA_IROP (OP_MEMORY_BARRIER, "memory_barrier", ' ', ' ', ' ', ' ') /* 975 */
ORVA_IROP (OP_CMOV_IEQ, "cmov_ieq", 'i', 'i', 'i', ' ') /* 976 */
ORVA_IROP (OP_CMOV_IGE, "cmov_ige", 'i', 'i', 'i', ' ') /* 977 */
ORVA_IROP (OP_CMOV_IGT, "cmov_igt", 'i', 'i', 'i', ' ') /* 978 */
ORVA_IROP (OP_CMOV_ILE, "cmov_ile", 'i', 'i', 'i', ' ') /* 979 */
ORVA_IROP (OP_CMOV_ILT, "cmov_ilt", 'i', 'i', 'i', ' ') /* 980 */
ORVA_IROP (OP_CMOV_INE_UN, "cmov_ine_un", 'i', 'i', 'i', ' ') /* 981 */
ORVA_IROP (OP_CMOV_IGE_UN, "cmov_ige_un", 'i', 'i', 'i', ' ') /* 982 */
ORVA_IROP (OP_CMOV_IGT_UN, "cmov_igt_un", 'i', 'i', 'i', ' ') /* 983 */
ORVA_IROP (OP_CMOV_ILE_UN, "cmov_ile_un", 'i', 'i', 'i', ' ') /* 984 */
ORVA_IROP (OP_CMOV_ILT_UN, "cmov_ilt_un", 'i', 'i', 'i', ' ') /* 985 */
ORVA_IROP (OP_CMOV_LEQ, "cmov_leq", 'i', 'i', 'i', ' ') /* 986 */
ORVA_IROP (OP_CMOV_LGE, "cmov_lge", 'i', 'i', 'i', ' ') /* 987 */
ORVA_IROP (OP_CMOV_LGT, "cmov_lgt", 'i', 'i', 'i', ' ') /* 988 */
ORVA_IROP (OP_CMOV_LLE, "cmov_lle", 'i', 'i', 'i', ' ') /* 989 */
ORVA_IROP (OP_CMOV_LLT, "cmov_llt", 'i', 'i', 'i', ' ') /* 990 */
ORVA_IROP (OP_CMOV_LNE_UN, "cmov_lne_un", 'i', 'i', 'i', ' ') /* 991 */
ORVA_IROP (OP_CMOV_LGE_UN, "cmov_lge_un", 'i', 'i', 'i', ' ') /* 992 */
ORVA_IROP (OP_CMOV_LGT_UN, "cmov_lgt_un", 'i', 'i', 'i', ' ') /* 993 */
ORVA_IROP (OP_CMOV_LLE_UN, "cmov_lle_un", 'i', 'i', 'i', ' ') /* 994 */
ORVA_IROP (OP_CMOV_LLT_UN, "cmov_llt_un", 'i', 'i', 'i', ' ') /* 995 */
ORVA_IROP (OP_LIVERANGE_START, "liverange_start", ' ', ' ', ' ', ' ') /* 996 */
ORVA_IROP (OP_LIVERANGE_END, "liverange_end", ' ', ' ', ' ', ' ') /* 997 */
ORVA_IROP (OP_GC_LIVENESS_DEF, "gc_liveness_def", ' ', ' ', ' ', ' ') /* 998 */
ORVA_IROP (OP_GC_LIVENESS_USE, "gc_liveness_use", ' ', ' ', ' ', ' ') /* 999 */
ORVA_IROP (OP_GC_SPILL_SLOT_LIVENESS_DEF, "gc_spill_slot_liveness_def", ' ', ' ', ' ', ' ') /* 1000 */
ORVA_IROP (OP_GC_PARAM_SLOT_LIVENESS_DEF, "gc_param_slot_liveness_def", ' ', ' ', ' ', ' ') /* 1001 */
ORVA_IROP (OP_NACL_GC_SAFE_POINT, "nacl_gc_safe_point", 'i', ' ', ' ', ' ') /* 1002 */
ORVA_IROP (OP_X86_TEST_NULL, "x86_test_null", ' ', 'i', ' ', ' ') /* 1003 */
ORVA_IROP (OP_X86_COMPARE_MEMBASE_REG, "x86_compare_membase_reg", ' ', 'i', 'i', ' ') /* 1004 */
ORVA_IROP (OP_X86_COMPARE_MEMBASE_IMM, "x86_compare_membase_imm", ' ', 'i', ' ', ' ') /* 1005 */
ORVA_IROP (OP_X86_COMPARE_MEM_IMM, "x86_compare_mem_imm", ' ', ' ', ' ', ' ') /* 1006 */
ORVA_IROP (OP_X86_COMPARE_MEMBASE8_IMM, "x86_compare_membase8_imm", ' ', 'i', ' ', ' ') /* 1007 */
ORVA_IROP (OP_X86_COMPARE_REG_MEMBASE, "x86_compare_reg_membase", ' ', 'i', 'i', ' ') /* 1008 */
ORVA_IROP (OP_X86_INC_REG, "x86_inc_reg", 'i', 'i', ' ', ' ') /* 1009 */
ORVA_IROP (OP_X86_INC_MEMBASE, "x86_inc_membase", ' ', 'i', ' ', ' ') /* 1010 */
ORVA_IROP (OP_X86_DEC_REG, "x86_dec_reg", 'i', 'i', ' ', ' ') /* 1011 */
ORVA_IROP (OP_X86_DEC_MEMBASE, "x86_dec_membase", ' ', 'i', ' ', ' ') /* 1012 */
ORVA_IROP (OP_X86_ADD_MEMBASE_IMM, "x86_add_membase_imm", ' ', 'i', ' ', ' ') /* 1013 */
ORVA_IROP (OP_X86_SUB_MEMBASE_IMM, "x86_sub_membase_imm", ' ', 'i', ' ', ' ') /* 1014 */
ORVA_IROP (OP_X86_AND_MEMBASE_IMM, "x86_and_membase_imm", ' ', 'i', ' ', ' ') /* 1015 */
ORVA_IROP (OP_X86_OR_MEMBASE_IMM, "x86_or_membase_imm", ' ', 'i', ' ', ' ') /* 1016 */
ORVA_IROP (OP_X86_XOR_MEMBASE_IMM, "x86_xor_membase_imm", ' ', 'i', ' ', ' ') /* 1017 */
ORVA_IROP (OP_X86_ADD_MEMBASE_REG, "x86_add_membase_reg", ' ', 'i', 'i', ' ') /* 1018 */
ORVA_IROP (OP_X86_SUB_MEMBASE_REG, "x86_sub_membase_reg", ' ', 'i', 'i', ' ') /* 1019 */
ORVA_IROP (OP_X86_AND_MEMBASE_REG, "x86_and_membase_reg", ' ', 'i', 'i', ' ') /* 1020 */
ORVA_IROP (OP_X86_OR_MEMBASE_REG, "x86_or_membase_reg", ' ', 'i', 'i', ' ') /* 1021 */
ORVA_IROP (OP_X86_XOR_MEMBASE_REG, "x86_xor_membase_reg", ' ', 'i', 'i', ' ') /* 1022 */
ORVA_IROP (OP_X86_MUL_MEMBASE_REG, "x86_mul_membase_reg", ' ', 'i', 'i', ' ') /* 1023 */
ORVA_IROP (OP_X86_ADD_REG_MEMBASE, "x86_add_reg_membase", 'i', 'i', 'i', ' ') /* 1024 */
ORVA_IROP (OP_X86_SUB_REG_MEMBASE, "x86_sub_reg_membase", 'i', 'i', 'i', ' ') /* 1025 */
ORVA_IROP (OP_X86_MUL_REG_MEMBASE, "x86_mul_reg_membase", 'i', 'i', 'i', ' ') /* 1026 */
ORVA_IROP (OP_X86_AND_REG_MEMBASE, "x86_and_reg_membase", 'i', 'i', 'i', ' ') /* 1027 */
ORVA_IROP (OP_X86_OR_REG_MEMBASE, "x86_or_reg_membase", 'i', 'i', 'i', ' ') /* 1028 */
ORVA_IROP (OP_X86_XOR_REG_MEMBASE, "x86_xor_reg_membase", 'i', 'i', 'i', ' ') /* 1029 */
ORVA_IROP (OP_X86_PUSH_MEMBASE, "x86_push_membase", ' ', 'i', ' ', ' ') /* 1030 */
ORVA_IROP (OP_X86_PUSH_IMM, "x86_push_imm", ' ', ' ', ' ', ' ') /* 1031 */
ORVA_IROP (OP_X86_PUSH, "x86_push", ' ', 'i', ' ', ' ') /* 1032 */
ORVA_IROP (OP_X86_PUSH_OBJ, "x86_push_obj", ' ', 'i', ' ', ' ') /* 1033 */
ORVA_IROP (OP_X86_PUSH_GOT_ENTRY, "x86_push_got_entry", ' ', 'i', ' ', ' ') /* 1034 */
ORVA_IROP (OP_X86_LEA, "x86_lea", 'i', 'i', 'i', ' ') /* 1035 */
ORVA_IROP (OP_X86_LEA_MEMBASE, "x86_lea_membase", 'i', 'i', ' ', ' ') /* 1036 */
ORVA_IROP (OP_X86_XCHG, "x86_xchg", ' ', 'i', 'i', ' ') /* 1037 */
ORVA_IROP (OP_X86_FPOP, "x86_fpop", ' ', 'f', ' ', ' ') /* 1038 */
ORVA_IROP (OP_X86_FP_LOAD_I8, "x86_fp_load_i8", 'f', 'i', ' ', ' ') /* 1039 */
ORVA_IROP (OP_X86_FP_LOAD_I4, "x86_fp_load_i4", 'f', 'i', ' ', ' ') /* 1040 */
ORVA_IROP (OP_X86_SETEQ_MEMBASE, "x86_seteq_membase", ' ', 'i', ' ', ' ') /* 1041 */
ORVA_IROP (OP_X86_SETNE_MEMBASE, "x86_setne_membase", ' ', 'i', ' ', ' ') /* 1042 */
ORVA_IROP (OP_X86_FXCH, "x86_fxch", ' ', ' ', ' ', ' ') /* 1043 */
ORVA_IROP (OP_OBJC_GET_SELECTOR, "objc_get_selector", 'i', ' ', ' ', ' ') /* 1044 */
ORVA_IROP (OP_GET_SP, "get_sp", 'i', ' ', ' ', ' ') /* 1045 */
ORVA_IROP (OP_SET_SP, "set_sp", ' ', 'i', ' ', ' ') /* 1046 */
ORVA_IROP (OP_X86_MUL_HIGH, "x86_mul_high", 'i', 'i', 'i', ' ') /* 1047 */
ORVA_IROP (OP_X86_MUL_HIGH_UN, "x86_mul_high_un", 'i', 'i', 'i', ' ') /* 1048 */
ORVA_IROP (OP_X86_REM_UN_WIDE, "x86_rem_un_wide", 'i', 'i', 'i', ' ') /* 1049 */
ORVA_IROP (OP_X86_STOREI1_MEMINDEX_IMM, "x86_storei1_memindex_imm", 'i', 'i', ' ', ' ') /* 1050 */
ORVA_IROP (OP_X86_STOREI2_MEMINDEX_IMM, "x86_storei2_memindex_imm", 'i', 'i', ' ', ' ') /* 1051 */
ORVA_IROP (OP_X86_STOREI4_MEMINDEX_IMM, "x86_storei4_memindex_imm", 'i', 'i', ' ', ' ') /* 1052 */
ORVA_IROP (OP_X86_FP_ARITH_MEMBASE, "x86_fp_arith_membase", 'f', 'f', 'i', ' ') /* 1053 */
ORVA_IROP (OP_X86_FP_ARITH_MEMINDEX, "x86_fp_arith_memindex", 'f', 'f', 'i', 'i') /* 1054 */
