#pragma once

#include "Categories.h"
#include "Matrix.h"
#include "RecordQueue.h"

#include <cstddef>

// The category store: one queue per category, in category-index order, and
// the prototype grid. The program keeps one for the whole run (processStore);
// tests make their own.
class Objects {
public:
    RecordQueue<Delivery> deliv;
    RecordQueue<NotDelivery> notdeliv;
    RecordQueue<Discount> disc;
    RecordQueue<Gift> gif;
    RecordQueue<Util> uti;
    RecordQueue<Repair> rep;
    TempMatrix<Interface*> Matrix;

    template <class Leaf> RecordQueue<Leaf>& queue();
    template <class Leaf> const RecordQueue<Leaf>& queue() const {
        return const_cast<Objects*>(this)->queue<Leaf>();
    }

    // Calls f(queue) with the typed queue of category `index`.
    template <class F> decltype(auto) withQueue(int index, F&& f) {
        return visitCategory(index, [&]<class Leaf>(std::type_identity<Leaf>) -> decltype(auto) {
            return f(queue<Leaf>());
        });
    }
    template <class F> decltype(auto) withQueue(int index, F&& f) const {
        return visitCategory(index, [&]<class Leaf>(std::type_identity<Leaf>) -> decltype(auto) {
            return f(queue<Leaf>());
        });
    }

    std::size_t size(int index) const;
    std::size_t pendingCount(int index) const;
    std::size_t pendingCount() const; // over all categories
};

template <> inline RecordQueue<Delivery>& Objects::queue<Delivery>() { return deliv; }
template <> inline RecordQueue<NotDelivery>& Objects::queue<NotDelivery>() { return notdeliv; }
template <> inline RecordQueue<Discount>& Objects::queue<Discount>() { return disc; }
template <> inline RecordQueue<Gift>& Objects::queue<Gift>() { return gif; }
template <> inline RecordQueue<Util>& Objects::queue<Util>() { return uti; }
template <> inline RecordQueue<Repair>& Objects::queue<Repair>() { return rep; }

// The store of this process, constructed before main and destroyed after it.
Objects& processStore();
