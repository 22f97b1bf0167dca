#pragma once

#include <QString>
#include <cstddef>

class QWidget;

// The question asked before the window leaves its records: the program
// closing, or the window going to another folder. It names what would be
// lost (records added, corrections, a row typed into the entry grid and not
// added) and offers «Сохранить» (only when there is something to save),
// «Не сохранять» and «Отмена». A box closed without an answer (the program
// quitting on a signal) is «Отмена»: nothing is discarded.

enum class Leaving { Program, Folder };
enum class UnsavedAnswer { Save, Discard, Stay };

struct Unsaved {
    std::size_t changes = 0; // records added, corrected or removed
    std::size_t pending = 0; // of those, records added
    bool typedRow = false;   // the entry grid holds a row not added

    bool any() const { return changes > 0 || typedRow; }
};

UnsavedAnswer askAboutUnsaved(QWidget* parent, Leaving leaving, const Unsaved& unsaved);

// The note on a row typed and not added, in the question and after a save
// that had nothing to write.
QString typedRowNote();
