#pragma once
// Percent escapes ("%" and two upper-case hexadecimal digits), as URLs and
// HTTP request lines carry them.
#include <functional>
#include <string>

// `text` with every byte for which `mustEscape` holds written as an escape.
std::string PercentEscape(const std::string& text, const std::function<bool(unsigned char)>& mustEscape);
