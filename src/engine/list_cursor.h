#pragma once
// Access by index to a std::list that walks from the nearest of its head, its
// tail and the last position asked for: a walk over the list by index, or a
// cursor that moves on one at a time, costs one step per index instead of a
// walk from the head for every index.
#include <cstdlib>
#include <iterator>
#include <list>

template <class T>
class CListCursor {
 public:
  // The element at zero-based `index`, or a value-initialised T (null) when
  // the list is shorter.
  T At(const std::list<T>& list, int index) {
    const int count = static_cast<int>(list.size());
    if (index < 0 || index >= count) return T();
    int from = 0;
    auto at = list.begin();
    if (count - 1 - index < index) {
      from = count - 1;
      at = std::prev(list.end());
    }
    if (m_nIndex >= 0 && m_nIndex < count && std::abs(index - m_nIndex) < std::abs(index - from)) {
      from = m_nIndex;
      at = m_at;
    }
    std::advance(at, index - from);
    m_nIndex = index;
    m_at = at;
    return *at;
  }

  // To be called whenever an element leaves the list: positions shift.
  void Forget() { m_nIndex = -1; }

 private:
  int m_nIndex = -1;
  typename std::list<T>::const_iterator m_at;
};
