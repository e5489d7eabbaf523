// Text from the server or the user made safe for a terminal: control characters shown as escapes, so that
// a hostile name, reply or trace line cannot move the cursor, retitle the window or ring the bell.
#pragma once

#include <string>

namespace wirnaftp {

// `text` with every control character (C0, DEL, and the C1 range, raw or UTF-8 encoded) and every byte that is
// not part of valid UTF-8 written as "\xNN" (tab, CR and LF as "\t", "\r", "\n"); other text as it is.
std::string Escaped(const std::string& text);

}  // namespace wirnaftp
