// Fields with Fortran bounds and Fortran order: one contiguous block, first index fastest.
// Array owns its block (zero-filled at allocation); View is a non-owning window on one.
#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ko5 {

// Lower and upper bound of one dimension, both inclusive (Fortran "lo:hi").
struct Bounds {
  std::int64_t lo = 1;
  std::int64_t hi = 0;
  constexpr std::int64_t extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

namespace detail {
// Zero-filled block of n elements of size elem bytes, with the two allocation guards:
// a byte count beyond a signed 64-bit number, and memory that cannot be obtained.
// Either ends the process with its message.
void* alloc_zeroed(std::int64_t n, std::size_t elem);
void free_block(void* p, std::int64_t n, std::size_t elem);
[[noreturn]] void index_fault(int dim, std::int64_t index, Bounds b);
// Bytes of model storage now held by this process.
std::int64_t bytes_in_use();
}  // namespace detail

// Caps the total of model storage one process may hold (0: the machine's memory).
void set_memory_limit(std::int64_t bytes);

template <class T, int Rank>
class View {
  static_assert(Rank >= 1 && Rank <= 5);

 public:
  View() = default;
  View(T* data, const std::array<Bounds, Rank>& b) : data_(data), b_(b) {
    std::int64_t s = 1;
    off_ = 0;
    for (int d = 0; d < Rank; ++d) {
      st_[d] = s;
      off_ += s * b_[d].lo;
      s *= b_[d].extent();
    }
    size_ = s;
  }
  // A view of const elements from a view of mutable ones.
  template <class U>
    requires std::is_same_v<const U, T>
  View(const View<U, Rank>& v) : View(v.data(), v.bounds()) {}

  template <class... I>
  T& operator()(I... i) const {
    static_assert(sizeof...(I) == Rank, "wrong number of indices");
    return data_[offset(static_cast<std::int64_t>(i)...)];
  }

  T* data() const { return data_; }
  std::int64_t size() const { return size_; }
  const std::array<Bounds, Rank>& bounds() const { return b_; }
  std::int64_t lbound(int d) const { return b_[d - 1].lo; }  // d from 1, as in Fortran
  std::int64_t ubound(int d) const { return b_[d - 1].hi; }
  std::int64_t extent(int d) const { return b_[d - 1].extent(); }
  std::int64_t stride(int d) const { return st_[d - 1]; }

  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }

  void fill(T v) const {
    for (std::int64_t n = 0; n < size_; ++n) data_[n] = v;
  }

  // The (Rank-1)-dimensional slab at last index n: one species of a moisture array.
  View<T, Rank - 1> slab(std::int64_t n) const
    requires(Rank > 1)
  {
#ifdef KO5_BOUNDS_CHECK
    if (n < b_[Rank - 1].lo || n > b_[Rank - 1].hi) detail::index_fault(Rank, n, b_[Rank - 1]);
#endif
    std::array<Bounds, Rank - 1> sb;
    for (int d = 0; d < Rank - 1; ++d) sb[d] = b_[d];
    return View<T, Rank - 1>(data_ + (n - b_[Rank - 1].lo) * st_[Rank - 1], sb);
  }

 private:
  template <class... I>
  std::int64_t offset(I... i) const {
    const std::int64_t idx[Rank] = {i...};
#ifdef KO5_BOUNDS_CHECK
    for (int d = 0; d < Rank; ++d)
      if (idx[d] < b_[d].lo || idx[d] > b_[d].hi) detail::index_fault(d + 1, idx[d], b_[d]);
#endif
    std::int64_t o = idx[0];
    for (int d = 1; d < Rank; ++d) o += st_[d] * idx[d];
    return o - off_;
  }

  T* data_ = nullptr;
  std::array<Bounds, Rank> b_{};
  std::array<std::int64_t, Rank> st_{};
  std::int64_t off_ = 0;
  std::int64_t size_ = 0;
};

template <class T, int Rank>
class Array {
 public:
  Array() = default;
  explicit Array(const std::array<Bounds, Rank>& b) { allocate(b); }
  template <class... B>
    requires(sizeof...(B) == Rank && (std::is_same_v<B, Bounds> && ...))
  explicit Array(B... b) {
    allocate(std::array<Bounds, Rank>{b...});
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& o) noexcept { swap(o); }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) {
      release();
      swap(o);
    }
    return *this;
  }
  ~Array() { release(); }

  // Allocates and zero-fills; an array is allocated once and keeps its address.
  void allocate(const std::array<Bounds, Rank>& b) {
    release();
    std::int64_t n = 1;
    for (const auto& d : b) {
      if (__builtin_mul_overflow(n, d.extent(), &n)) n = INT64_MAX;  // caught by the guard
    }
    T* p = static_cast<T*>(detail::alloc_zeroed(n, sizeof(T)));
    v_ = View<T, Rank>(p, b);
  }

  template <class... I>
  T& operator()(I... i) const {
    return v_(i...);
  }
  const View<T, Rank>& view() const { return v_; }
  operator View<T, Rank>() const { return v_; }
  operator View<const T, Rank>() const { return View<const T, Rank>(v_); }

  T* data() const { return v_.data(); }
  std::int64_t size() const { return v_.size(); }
  const std::array<Bounds, Rank>& bounds() const { return v_.bounds(); }
  std::int64_t lbound(int d) const { return v_.lbound(d); }
  std::int64_t ubound(int d) const { return v_.ubound(d); }
  std::int64_t extent(int d) const { return v_.extent(d); }
  T* begin() const { return v_.begin(); }
  T* end() const { return v_.end(); }
  void fill(T v) const { v_.fill(v); }
  View<T, Rank - 1> slab(std::int64_t n) const
    requires(Rank > 1)
  {
    return v_.slab(n);
  }

 private:
  void release() {
    if (v_.data()) detail::free_block(v_.data(), v_.size(), sizeof(T));
    v_ = View<T, Rank>();
  }
  void swap(Array& o) noexcept { std::swap(v_, o.v_); }
  View<T, Rank> v_;
};

using cfloat = std::complex<float>;

}  // namespace ko5
