// Small text helpers shared by every module.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tr {

// TrimSpace removes white space (blank, tab, line ends, form feed, vertical tab)
// at both ends.
std::string_view TrimSpace(std::string_view s);

// first: the first text that is non-empty after trimming blanks, trimmed
// ("" when there is none): a flag, then the environment, then the context.
std::string first(std::initializer_list<std::string_view> texts);

// ToLowerASCII lower-cases the ASCII letters only.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

// FoldCase maps s to its Unicode simple case folding; two texts are equal
// ignoring case when their foldings are equal. Invalid UTF-8 bytes are kept.
std::string FoldCase(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Split cuts s at every occurrence of sep.
std::vector<std::string> Split(std::string_view s, char sep);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

bool StartsWith(std::string_view s, std::string_view prefix);

// ReplaceAll: text with every occurrence of from replaced by to, left to
// right; an empty from changes nothing.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// ValidUTF8: s is well-formed UTF-8 (no overlong forms, surrogates, code
// points beyond U+10FFFF or cut sequences).
bool ValidUTF8(std::string_view s);

}  // namespace tr
