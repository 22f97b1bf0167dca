#pragma once

#include <QString>
#include <functional>

class Objects;
class QTabWidget;
class QTableView;
class QWidget;
struct WorkControl;

// Runs a long output (a copy or an export of many records): `work` on a
// worker thread, progress shown past a moment, a cancel asked through
// control.stop; returns once it has ended and rethrows what it threw.
using OutputRunner = std::function<void(const QString& title, const QString& label,
                                        const std::function<void(const WorkControl&)>& work)>;

// Gives the view grid its output commands, in a context menu and on keys:
// «Копировать» (Ctrl+C: the selected cells or rows, with the captions, as
// text and HTML), «Выделить всё» (Ctrl+A), «Экспорт…» (Ctrl+E: CSV or XLSX),
// «Печать…» (Ctrl+P: a print preview, which also prints to PDF) and
// «Сводка…» (Ctrl+G); Shift+F10 and the menu key open the menu. The totals
// of the shown records and the selected column stand in the tab bar's free
// right end while `tabs` shows the grid's page. Everything works on the
// CategoryTableModel the grid shows when the command runs. Without `run`,
// long outputs go through runOutputWithProgress over `form`.
void installOutputCommands(QWidget& form, const Objects& store, QTableView* view, QTabWidget* tabs,
                           OutputRunner run = {});
