#pragma once

#include <cstddef>

// Random bytes and the wiping of secrets without libcrypto: both are needed
// where nothing else of it is. Any thread.
namespace vantor::crypto {

// Fills `out` with `size` bytes from the kernel's random source (getrandom),
// which waits until the source is seeded. False when it fails; `out` is then
// not to be used.
bool FillSecureRandom(void* out, std::size_t size);

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void WipeSecret(void* data, std::size_t size);

}  // namespace vantor::crypto
