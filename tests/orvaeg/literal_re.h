// Turns a literal text into an anchored POSIX extended regular expression, so that death
// tests can require the exact output of the dying process. The emulator may add its own
// line about the uncaught signal after that output.
#pragma once
#include <string>

inline std::string
exact_re (const std::string &text)
{
	std::string re = "^";
	for (char c : text) {
		if (std::string ("\\^$.|?*+()[]{}").find (c) != std::string::npos)
			re += '\\';
		re += c;
	}
	return re + "(qemu: uncaught target signal .*)?$";
}
