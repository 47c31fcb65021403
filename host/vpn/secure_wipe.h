// Overwriting secrets (the runtime configuration, the runtime's output) with
// zero bytes before their memory is released or reused.
#pragma once

#include <span>
#include <string>

namespace quorix::vpn {

// Zeroes the whole allocation of `text` (not only its current size) in a way
// the compiler cannot drop, then empties it.
void WipeText(std::string& text);

void WipeBytes(std::span<char> bytes);

// Wipes the text when the scope ends, on every path out of it.
class ScopedWipe {
public:
    explicit ScopedWipe(std::string& text) : _text(text) {}
    ~ScopedWipe() { WipeText(_text); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    std::string& _text;
};

}  // namespace quorix::vpn
