#pragma once

namespace runner {

// The runner's one persisted preference: whether the one-time close balloon has been shown,
// the REG_DWORD "CloseHintShown" under the current user's "Software\Halvenor".
inline constexpr char16_t kCloseHintKey[] = u"Software\\Halvenor";
inline constexpr char16_t kCloseHintValue[] = u"CloseHintShown";

// True only for a REG_DWORD that is not 0.
bool ReadCloseHintShown();
// Stores 1; nothing is reported when it cannot be written.
void WriteCloseHintShown();

}  // namespace runner
