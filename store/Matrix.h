#pragma once

#include <array>
#include <stdexcept>
#include <string>

// The prototype grid: three rows of three cells, each an untyped pointer
// that the grid does not own. Row and column run from 0 to 2; any other
// address throws std::out_of_range instead of writing past the grid.
class MainMatrix {
public:
    void _add(void* p, int i, int j) { cell(i, j) = p; }
    void*& _get(int i, int j) { return cell(i, j); }

private:
    void*& cell(int i, int j) {
        if (i < 0 || i > 2 || j < 0 || j > 2)
            throw std::out_of_range("grid cell out of range: " + std::to_string(i) + ", " +
                                    std::to_string(j));
        return cells_[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }

    std::array<std::array<void*, 3>, 3> cells_{};
};

// The typed front of the grid, for an element type that is a pointer.
template <class T> class TempMatrix : public MainMatrix {
    static_assert(std::is_pointer_v<T>, "TempMatrix holds pointers");

public:
    void add(T p, int i, int j) { _add(static_cast<void*>(p), i, j); }
};
