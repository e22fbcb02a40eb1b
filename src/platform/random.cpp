#include "platform/random.hpp"

namespace ko5 {
namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  x += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

Random& process_generator() {
  static Random r;
  return r;
}

}  // namespace

void Random::seed(std::span<const std::int32_t> s) {
  // Each seed integer (as unsigned 32 bits) runs a splitmix64 sequence of its own, so that
  // different integers in any slot give unrelated states.
  std::uint64_t words[seed_length] = {};
  for (std::size_t n = 0; n < s.size(); ++n)
    words[n % seed_length] =
        words[n % seed_length] * 0x100000001B3ULL + static_cast<std::uint32_t>(s[n]);
  std::uint64_t x = 0x243F6A8885A308D3ULL;
  for (int n = 0; n < 4; ++n) {
    x ^= words[n];
    s_[n] = splitmix64(x);
  }
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;  // the one forbidden state
}

std::uint64_t Random::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

float Random::uniform() {
  return static_cast<float>(next_u64() >> 40) * (1.0f / 16777216.0f);
}

int random_seed_size() { return Random::seed_length; }
void random_seed(std::span<const std::int32_t> s) { process_generator().seed(s); }
float random_number() { return process_generator().uniform(); }

}  // namespace ko5
