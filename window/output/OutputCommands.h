#pragma once

#include <QString>
#include <functional>

class Objects;
class QTabWidget;
class QTableView;
class QWidget;
struct WorkControl;

// A long output (a copy or an export of many records): `work` runs on
// another thread, behind a progress dialog once it lasts, with «Отмена»
// asking it to stop through control.stop.
struct OutputJob {
    QString title; // the progress dialog's caption
    QString label; // what is being done, above the bar
    std::function<void(const WorkControl&)> work;
    // On the window's thread, once the work has ended without a failure.
    std::function<void()> done;
    // The command's outcome for the operator once it is done.
    QString outcome;
};

// What the window lends its output commands, so that each of them is one of
// the window's commands: none runs while a load or a save does (an output
// reads the records those change), and none of those starts while an output
// runs.
struct OutputHost {
    // Runs `command` on the window's thread as one of the window's commands,
    // or refuses it, telling the operator why, while another one runs. A
    // failure it throws is shown as any command's.
    std::function<void(const std::function<void()>& command)> command;
    // Only from inside `command`: runs the job as the window's background
    // job, the window busy until it has ended. A cancel ends it quietly; a
    // failure is shown as any command's.
    std::function<void(OutputJob job)> start;
};

// Gives the view grid its output commands, in a context menu and on keys:
// «Копировать» (Ctrl+C: the selected cells or rows, with the captions, as
// text and HTML), «Выделить всё» (Ctrl+A), «Экспорт…» (Ctrl+E: CSV or XLSX),
// «Печать…» (Ctrl+P: a print preview, which also prints to PDF) and
// «Сводка…» (Ctrl+G); Shift+F10 and the menu key open the menu. The totals
// of the shown records and the selected column stand in the tab bar's free
// right end while `tabs` shows the grid's page. Everything works on the
// CategoryTableModel the grid shows (over `store`) when the command runs,
// through `host`.
void installOutputCommands(QWidget& form, const Objects& store, QTableView* view, QTabWidget* tabs,
                           OutputHost host);
