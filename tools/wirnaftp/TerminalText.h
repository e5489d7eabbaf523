// Text from the server or the user made safe for a terminal: control characters shown as escapes, so that
// a hostile name, reply or trace line cannot move the cursor, retitle the window, ring the bell or reorder
// what is shown; and the password hidden, should a server echo it.
#pragma once

#include <string>

namespace wirnaftp {

// `text` with every control character (C0, DEL, and the C1 range, raw or UTF-8 encoded) and every byte that is
// not part of valid UTF-8 written as "\xNN" (tab, CR and LF as "\t", "\r", "\n"), the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as "\uNNNN", and the hidden secret as "***";
// other text as it is.
std::string Escaped(const std::string& text);

// From now on Escaped shows `secret` (the password; nothing when empty) as "***" wherever it appears. Call it
// before other threads start.
void HideInText(const std::string& secret);

}  // namespace wirnaftp
