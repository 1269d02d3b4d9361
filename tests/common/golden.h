// Checked-in expected texts for tests that print generated code. ORVA_UPDATE_GOLDENS=1 rewrites
// the files from the current output instead of comparing.
#pragma once

#include <string>

// Compares text with the file at path, or rewrites the file when ORVA_UPDATE_GOLDENS is set.
void check_golden_file (const std::string &path, const std::string &text);

// The text with every bracketed number outside the small-constant range printed as [ptr]: class
// and data addresses differ between runs.
std::string golden_mask_addresses (const std::string &text);
