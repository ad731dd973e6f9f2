#pragma once

#include <functional>

// The selection of a section whose detail column shows one item of a manager's list (the notes, the meeting
// notes). The content view clears it when another section takes over and seeds it with the most recent item
// when its section opens with nothing selected.
class SectionSelection
{
public:
    virtual ~SectionSelection() = default;

    virtual bool hasSelection() const = 0;
    virtual void clearSelection() = 0;
    // Chooses the most recent item now (greatest change date, the earlier in the list on ties) and returns
    // what selects exactly that item when called later; empty when the list is empty.
    virtual std::function<void()> selectMostRecentLater() = 0;
};

// The index of the most recent item of a list: the greatest date, the first of equal dates; -1 when empty.
template <typename List, typename DateOf>
int mostRecentIndex(const List& items, DateOf dateOf)
{
    int best = -1;
    for (int i = 0; i < int(items.size()); ++i) {
        if (best < 0 || dateOf(items.at(i)) > dateOf(items.at(best)))
            best = i;
    }
    return best;
}
