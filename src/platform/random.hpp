// A seedable pseudo-random generator of 4-byte reals uniform in [0, 1), with the same
// sequence on every machine: xoshiro256** (Blackman and Vigna) for 64-bit words, each
// seed integer spread over the state by splitmix64, and the top 24 bits of a word scaled
// by 2^-24 for the real (exact in float, so never 1).
#pragma once
#include <cstdint>
#include <span>

namespace ko5 {

class Random {
 public:
  static constexpr int seed_length = 4;  // 32-bit integers taken by seed()

  Random() { seed({}); }
  // Any number of integers; those beyond seed_length are folded in, missing ones count as 0.
  void seed(std::span<const std::int32_t> s);
  std::uint64_t next_u64();
  float uniform();  // [0, 1)

 private:
  std::uint64_t s_[4];
};

// The process-wide generator: its seed length, its seeding and one draw.
int random_seed_size();
void random_seed(std::span<const std::int32_t> s);
float random_number();

}  // namespace ko5
