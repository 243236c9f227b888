/*
 * Fills 16 bytes, from the kernel or, when it delivers fewer, from a seeded multiplicative
 * generator, and maps each byte to one character.
 */
#include "host/random_name.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace host {

std::string RandomPart() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(::getpid()) << 32);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed = seed * 6364136223846793005ull + 1, seed >> 56);
  }
  std::string part;
  // The size less one leaves out the closing NUL, so the remainder runs from 0 to 35: byte 37
  // gives 'b'.
  for (const unsigned char b : bytes) part.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return part;
}

}  // namespace host
