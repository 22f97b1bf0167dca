#pragma once

#include "Categories.h"
#include "TextBridge.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The test of one record against a text, as the view's filter and the
// search across categories run it: a cell, as shown, contains the text,
// both case-folded and «ё» read as «е». Made once per text; each worker
// keeps a Memo of its own.

// Case folded, and «ё» read as «е», as Russians type it: «черн» finds
// «Чёрный». Case folding has already made «Ё» an «ё».
inline QString foldedForFilter(const QString& text) {
    QString folded = text.toCaseFolded();
    folded.replace(u'\u0451', u'\u0435');
    return folded;
}

// One record's test against the folded text, as each worker runs it.
class CellMatcher {
public:
    explicit CellMatcher(const QString& text)
        : folded_(foldedForFilter(text)), foldedUtf8_(folded_.toUtf8().toStdString()) {
        // Integer cells hold only digits and a minus sign, which case
        // folding leaves alone; other texts can never be found in them.
        digitsOnly_ = std::all_of(foldedUtf8_.begin(), foldedUtf8_.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    }

    // What one worker already knows of the texts it has tested. Texts repeat
    // a lot (brands, colours, models), and converting and folding a text
    // costs far more than looking it up; the records stay put while a filter
    // runs, so their texts can be keyed by view.
    class Memo {
    public:
        std::optional<bool> find(std::string_view text) const {
            const auto it = known_.find(text);
            return it == known_.end() ? std::nullopt : std::optional<bool>(it->second);
        }
        void remember(std::string_view text, bool found) {
            if (known_.size() < limit)
                known_.emplace(text, found);
        }

    private:
        static constexpr std::size_t limit = 1 << 16; // all distinct: stop growing
        std::unordered_map<std::string_view, bool> known_;
    };

    template <class Leaf> bool matches(const Leaf& record, Memo& memo) const {
        for (const auto& field : CategoryTraits<Leaf>::fields) {
            if (field.kind() == FieldKind::Integer) {
                if (digitsOnly_ && integerContains(record.*field.integer))
                    return true;
            } else if (textContains(record.*field.text, memo)) {
                return true;
            }
        }
        return false;
    }

private:
    bool textContains(const std::string& text, Memo& memo) const {
        if (const auto known = memo.find(text))
            return *known;
        const bool found = foldedForFilter(CharToSysString(text.c_str())).contains(folded_);
        memo.remember(text, found);
        return found;
    }

    bool integerContains(int32_t value) const {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return std::string_view(digits, std::size_t(end - digits)).find(foldedUtf8_) !=
               std::string_view::npos;
    }

    QString folded_;
    std::string foldedUtf8_;
    bool digitsOnly_ = false;
};
