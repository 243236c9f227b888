/*
 * Reorders the names found in one directory. SortNames pairs each name with a modification time,
 * sorts the pairs with one comparison built from the options, and moves the names back.
 * NaturalCompare supplies the name order when it is asked for and hands runs of digits to
 * CompareNumbers.
 */
#include "speclist/order.h"

#include <algorithm>
#include <utility>

namespace speclist {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the runs of digits at `a[i]` and `b[j]` by value and moves both past
// them. Values are compared as digit strings, so no number is too long.
int CompareNumbers(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
  while (i < a.size() && a[i] == '0') ++i;
  while (j < b.size() && b[j] == '0') ++j;
  // Leading zeros are behind both indexes now, so "007" and "7" both leave "7", and "0" leaves an
  // empty run.
  const std::size_t a_start = i, b_start = j;
  while (i < a.size() && IsDigit(a[i])) ++i;
  while (j < b.size() && IsDigit(b[j])) ++j;
  const std::string_view a_digits = a.substr(a_start, i - a_start);
  const std::string_view b_digits = b.substr(b_start, j - b_start);
  // Without leading zeros the longer run is the larger number: "10" comes after "9" before any
  // digit is compared.
  if (a_digits.size() != b_digits.size()) return a_digits.size() < b_digits.size() ? -1 : 1;
  return a_digits.compare(b_digits);
}

struct Keyed {
  std::string name;
  std::timespec modified{};
};

bool Newer(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool SameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      if (const int numbers = CompareNumbers(a, i, b, j); numbers != 0) return numbers;
      continue;
    }
    const char x = Lower(a[i++]), y = Lower(b[j++]);
    // Compared unsigned, so that bytes above 0x7f sort after ASCII even where char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  const bool a_left = i < a.size(), b_left = j < b.size();
  if (a_left != b_left) return a_left ? 1 : -1;
  // Reached by "a01" and "a1", or "A" and "a": byte order keeps different names from comparing
  // equal.
  return a.compare(b);
}

void SortNames(std::vector<std::string>& names, const std::string& directory, const ListOrder& order,
               const host::FileSystem& files) {
  if (!order.natural && !order.newest_first && !order.reversed) return;  // found in byte order
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    // A name that cannot be examined now sorts as the oldest.
    const std::timespec modified = order.newest_first ? files.Examine(directory + name).modified : std::timespec{};
    keyed.push_back({std::move(name), modified});
  }
  const auto before = [&order](const Keyed& a, const Keyed& b) {
    if (order.newest_first && !SameTime(a.modified, b.modified)) return Newer(a.modified, b.modified);
    return order.natural ? NaturalCompare(a.name, b.name) < 0 : a.name < b.name;
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    // Swapping the arguments keeps the order strict. Negating the result would put two equal
    // entries each before the other, which std::sort does not allow.
    return order.reversed ? before(b, a) : before(a, b);
  });
  names.clear();
  for (Keyed& entry : keyed) names.push_back(std::move(entry.name));
}

}  // namespace speclist
