#pragma once

// Key symbols of X11 translated to the Windows virtual-key codes of the keyboard filter's rule table.

#include <cstdint>

namespace x11 {

// The virtual-key code for `keysym`, or 0 for a key the table does not know. Keypad Enter counts as Enter, as
// Windows reports it; the keypad's Delete and decimal point keep their own codes.
int vkFromKeysym(std::uint32_t keysym);

// Keypad keys have two levels, chosen by Num Lock and Shift together: true when `keysym` is one of them.
bool isKeypadKeysym(std::uint32_t keysym);

} // namespace x11
