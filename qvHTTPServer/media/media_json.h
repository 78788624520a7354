// Text from the card or a request inside a JSON string: quotes, backslashes
// and control characters escaped.
#pragma once

#include <string>

std::string qvmedia_json_escape(const std::string& text);
