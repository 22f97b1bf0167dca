#pragma once

#include "Categories.h"
#include "Matrix.h"
#include "RecordQueue.h"

#include <cstddef>
#include <tuple>
#include <type_traits>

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

// The queue members by category index. The members keep the names they
// have always had; this is the one place that pairs them with the
// categories, and its type must be one queue of each leaf of
// CategoryLeaves in its order, so a member left out, added or swapped here
// does not compile.
inline constexpr std::tuple objectsQueues{&Objects::deliv, &Objects::notdeliv, &Objects::disc,
                                          &Objects::gif,   &Objects::uti,      &Objects::rep};
template <class Leaf> using ObjectsQueueMember = RecordQueue<Leaf> Objects::*;
static_assert(
    std::is_same_v<std::remove_const_t<decltype(objectsQueues)>, PerCategory<ObjectsQueueMember>>,
    "objectsQueues must list one queue per category, in category-index order");

template <class Leaf> RecordQueue<Leaf>& Objects::queue() {
    return this->*std::get<categoryIndex<Leaf>>(objectsQueues);
}

// The store of this process, constructed before main and destroyed after it.
Objects& processStore();
