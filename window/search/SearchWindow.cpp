/*
 * Searches the whole store for one text in a background job and lists the finds in a tree, grouped
 * by category. search() has the host run a command that calls begin() and then starts the job; the
 * job posts each batch to takeBatch() and at last posts finish(), all through the window's event
 * queue. The tree, the counts and the row numbering therefore belong to the window's thread, while
 * the job shares with it the store, which it reads, and the atomic stop flag. A chosen find leaves
 * as a signal carrying its category and queue position.
 */
#include "SearchWindow.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"
#include "Objects.h"
#include "RussianCounts.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Each find keeps its category and queue position in column 0, where choose() reads them back. The
// number shown there would not do, since it skips removed records.
constexpr int categoryRole = Qt::UserRole;
constexpr int positionRole = Qt::UserRole + 1;

const QString title = QStringLiteral("Найти во всех категориях");

} // namespace

// The store is held by reference and must outlive the window and a running job.
SearchWindow::SearchWindow(QWidget* parent, const Objects& store, OutputHost host)
    : QDialog(parent), store(store), host(std::move(host)) {
    setObjectName(QStringLiteral("searchWindow"));
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(
        QStringLiteral("Поиск текста или числа во всех шести категориях записей"));
    // The layout takes the widgets that makeControls() creates, and the connections need them too,
    // so this order matters. In this body "host" is the parameter, already moved from, not the
    // member.
    makeControls();
    layOut();
    connectControls();
}

void SearchWindow::makeControls() {
    text = new QLineEdit(this);
    // installSearchCommand() finds the field by this name.
    text->setObjectName(QStringLiteral("searchText"));
    text->setPlaceholderText(QStringLiteral("Текст или число"));
    text->setClearButtonEnabled(true);
    text->setAccessibleName(QStringLiteral("Текст для поиска"));
    text->setAccessibleDescription(
        QStringLiteral("Ищется в каждой ячейке без учёта регистра; «ё» и «е» не различаются"));
    findButton = new QPushButton(QStringLiteral("Найти"), this);
    findButton->setObjectName(QStringLiteral("searchFind"));
    findButton->setDefault(true);
    findButton->setToolTip(QStringLiteral("Найти во всех категориях (Enter)"));
    findButton->setAccessibleDescription(findButton->toolTip());
    cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("searchCancel"));
    cancelButton->setEnabled(false);
    cancelButton->setToolTip(QStringLiteral("Остановить поиск; найденное останется в списке"));
    cancelButton->setAccessibleDescription(cancelButton->toolTip());
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("searchSummary"));
    summary->setWordWrap(true);
    summary->setAccessibleName(QStringLiteral("Итог поиска"));
    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("searchResults"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Категория, №"), QStringLiteral("Запись")});
    // Spares the tree measuring every row, of which there may be thousands; it holds because each
    // item is one line high.
    tree->setUniformRowHeights(true);
    tree->setAccessibleName(QStringLiteral("Найденные записи"));
    tree->setAccessibleDescription(
        QStringLiteral("По категориям; двойной щелчок или Enter показывает запись в её категории"));
    tree->header()->setStretchLastSection(true);
}

void SearchWindow::layOut() {
    auto* line = new QHBoxLayout;
    line->addWidget(text, 1);
    line->addWidget(findButton);
    line->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(line);
    layout->addWidget(summary);
    layout->addWidget(tree, 1);
    resize(760, 480);
}

void SearchWindow::connectControls() {
    connect(findButton, &QPushButton::clicked, this, [this] { search(text->text()); });
    // Return in the field also reaches the default button, but once begin() has set "searching", a
    // second call returns at once.
    connect(text, &QLineEdit::returnPressed, this, [this] { search(text->text()); });
    connect(cancelButton, &QPushButton::clicked, this, &SearchWindow::cancel);
    connect(tree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { choose(item); });
    // Return on a find shows it: the tree passes Return on to the dialog,
    // whose default button would search again.
    auto* open = new QShortcut(tree);
    open->setKeys({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // The shortcut works only while the tree itself has the focus, so Return in the text field
    // still starts a search.
    open->setContext(Qt::WidgetShortcut);
    connect(open, &QShortcut::activated, this, [this] { choose(tree->currentItem()); });
}

// The job can outlive the window, so it is told to stop here; it holds its own share of the flag.
SearchWindow::~SearchWindow() { cancel(); }

// This only raises the flag. The job notices it at its next progress report or batch, and the
// buttons change back when its finish() arrives. Before the first search there is no flag.
void SearchWindow::cancel() {
    if (stop)
        stop->store(true);
}

void SearchWindow::search(const QString& wanted) {
    // Trimming serves only to refuse a blank text; spaces around other text are searched for as
    // typed.
    if (searching || wanted.trimmed().isEmpty())
        return;
    // A caller other than the field may pass the text, and the field should show what is being
    // searched.
    if (text->text() != wanted)
        text->setText(wanted);
    // begin() has to come first: it creates the stop flag that searchJob() copies into the job.
    host.command([this, wanted] {
        begin(wanted);
        host.start(searchJob(wanted));
    });
}

void SearchWindow::begin(const QString& wanted) {
    tree->clear();
    // clear() has deleted the group items, so the pointers to them must go before the next batch
    // looks at them.
    groups.fill(nullptr);
    counts.fill(0);
    removedBefore.fill(0);
    countedUpTo.fill(0);
    searching = true;
    searched = wanted;
    // Each search gets a new flag, so that an earlier cancel does not stop this one.
    stop = std::make_shared<std::atomic<bool>>(false);
    findButton->setEnabled(false);
    cancelButton->setEnabled(true);
    showSummary();
}

namespace {

// Runs `call` with the window on its own thread, after whatever was posted
// to it before, unless the window has gone meanwhile.
template <class Call> void postToWindow(const QPointer<SearchWindow>& self, Call call) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, call = std::move(call)] {
            if (self)
                call(*self);
        },
        Qt::QueuedConnection);
}

} // namespace

OutputJob SearchWindow::searchJob(const QString& wanted) {
    OutputJob job;
    job.title = title;
    job.label = QStringLiteral("Поиск «%1»…").arg(wanted);
    job.outcome = QStringLiteral("Поиск «%1» во всех категориях окончен.").arg(wanted);
    // The work captures these copies and the store's reference instead of "this", because the
    // window may be destroyed while it runs.
    QPointer<SearchWindow> self(this);
    const Objects& records = store;
    std::shared_ptr<std::atomic<bool>> stopped = stop;
    // A progress call that returns false makes the search throw WorkCancelled.
    job.work = [self, &records, wanted, stopped](const WorkControl& control) {
        // The window's «Отмена» and this window's both stop it.
        const WorkControl mine{
            [&](double share) { return !stopped->load() && control.progress(share); }, control.stop,
            control.status};
        std::size_t found = 0;
        bool cancelled = false;
        try {
            found = searchAllCategories(records, wanted, mine, [&](SearchBatch&& batch) {
                // A block finished after the cancel is not posted, so the list stops growing.
                if (stopped->load())
                    throw WorkCancelled();
                postToWindow(self, [batch = std::move(batch)](SearchWindow& window) {
                    window.takeBatch(batch);
                });
            });
        } catch (const WorkCancelled&) {
            cancelled = true;
        } catch (...) {
            // The window must leave its searching state on a failure too, or it would refuse every
            // later search; the exception itself goes on to the host.
            postToWindow(self, [](SearchWindow& window) { window.finish(true, 0); });
            throw;
        }
        // After the last batch, which it follows in the same queue.
        postToWindow(self,
                     [cancelled, found](SearchWindow& window) { window.finish(cancelled, found); });
    };
    return job;
}

void SearchWindow::takeBatch(const SearchBatch& batch) {
    const int k = batch.category;
    // Returning before the group is made keeps categories without finds out of the tree.
    if (batch.positions.empty())
        return;
    QTreeWidgetItem*& group = groups[std::size_t(k)];
    if (!group) {
        group = new QTreeWidgetItem;
        group->setFirstColumnSpanned(false);
        // In category order, whichever category's finds came first.
        int at = 0;
        // With groups for categories 0 and 3 present, category 2 goes in at 1, between them.
        for (int before = 0; before < k; ++before)
            at += groups[std::size_t(before)] ? 1 : 0;
        tree->insertTopLevelItem(at, group);
        group->setExpanded(true);
    }
    const QStringList captions = columnCaptions(k);
    for (const std::size_t position : batch.positions) {
        // Every find is counted, but only the first 1000 get an item: the loop goes on past the
        // limit so that the caption can give the full count.
        if (counts[std::size_t(k)]++ >= std::size_t(listedPerCategory))
            continue;
        QStringList cells;
        QStringList described;
        // Each category's queue has its own record type, so the cells are read inside a generic
        // call.
        store.withQueue(k, [&](const auto& queue) {
            const auto& record = queue[position];
            for (int column = 0; column < captions.size(); ++column) {
                cells << cellText(record, column);
                described << captions[column] + QStringLiteral(": ") + cells.back();
            }
        });
        auto* item = new QTreeWidgetItem(group);
        item->setText(0, QString::number(rowNumber(k, position)));
        item->setText(1, cells.join(QStringLiteral(" · ")));
        item->setToolTip(1, described.join(u'\n'));
        item->setData(0, categoryRole, k);
        item->setData(0, positionRole, qulonglong(position));
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    }
    const std::size_t count = counts[std::size_t(k)];
    QString caption = QStringLiteral("%1 — найдено: %2").arg(categoryCaption(k)).arg(count);
    if (count > std::size_t(listedPerCategory))
        caption += QStringLiteral(" (показаны первые %1)").arg(listedPerCategory);
    group->setText(0, caption);
    group->setFirstColumnSpanned(true);
    // The first find becomes current, so Return can open it; later batches leave the operator's
    // choice alone.
    if (!tree->currentItem() && group->childCount() > 0)
        tree->setCurrentItem(group->child(0));
    showSummary();
}

// The row the view lists the record in, in queue order: removed records
// have no row.
int SearchWindow::rowNumber(int category, std::size_t position) {
    // The count of removed records resumes where the last call stopped, so positions must come in
    // rising order within a category, as the batches bring them. With 2 and 5 removed, position 4
    // has one removed before it and gets row 4; position 7 then scans 4 to 6, has two before it
    // and gets row 6.
    const auto k = std::size_t(category);
    if (store.removedCount(category) > 0) {
        for (std::size_t p = countedUpTo[k]; p < position; ++p) {
            if (store.isRemoved(category, p))
                ++removedBefore[k];
        }
        countedUpTo[k] = std::max(countedUpTo[k], position);
    }
    return int(position - removedBefore[k]) + 1;
}

void SearchWindow::finish(bool cancelled, std::size_t found) {
    if (!searching)
        return;
    // Cleared before showSummary(), which otherwise would say that the search goes on.
    searching = false;
    findButton->setEnabled(true);
    cancelButton->setEnabled(false);
    showSummary();
    // Puts the cancel in front of the summary just written, so the finds kept are still told.
    if (cancelled)
        summary->setText(QStringLiteral("Поиск «%1» отменён. %2").arg(searched, summary->text()));
    (void)found;
    // With the focus on the tree, Return opens the current find at once.
    if (tree->topLevelItemCount() > 0)
        tree->setFocus();
    emit searchEnded();
}

void SearchWindow::showSummary() {
    std::size_t all = 0;
    int categories = 0;
    // The counts include finds past the listing limit, so the total can exceed the rows shown.
    for (const std::size_t count : counts) {
        all += count;
        categories += count > 0 ? 1 : 0;
    }
    // While the search runs, zero finds is not yet a result, so "not found" waits for its end.
    if (searching && all == 0) {
        summary->setText(QStringLiteral("Поиск «%1»…").arg(searched));
        return;
    }
    if (all == 0) {
        summary->setText(QStringLiteral("«%1» не найдено ни в одной категории.").arg(searched));
        return;
    }
    // «в 1 категории», «в 21 категории», «в 2 категориях».
    const bool one = categories % 10 == 1 && categories % 100 != 11;
    summary->setText(QStringLiteral("«%1»: найдено %2 в %3 %4.%5")
                         .arg(searched, recordsCountText(all))
                         .arg(categories)
                         .arg(one ? QStringLiteral("категории") : QStringLiteral("категориях"))
                         .arg(searching ? QStringLiteral(" Поиск продолжается…") : QString()));
}

void SearchWindow::choose(QTreeWidgetItem* item) {
    // A category's own row has no parent and names no record; a null item comes from Return in a
    // tree without a current item.
    if (!item || !item->parent())
        return;
    emit recordChosen(item->data(0, categoryRole).toInt(),
                      std::size_t(item->data(0, positionRole).toULongLong()));
}

SearchWindow* installSearchCommand(QWidget& form, QWidget* menuHolder, const Objects& store,
                                   OutputHost host, std::function<void(int, std::size_t)> show) {
    // The form owns both the window and the action, so the returned pointer is not the caller's to
    // delete.
    auto* window = new SearchWindow(&form, store, std::move(host));
    window->setWindowFlag(Qt::Window);
    QObject::connect(window, &SearchWindow::recordChosen, &form, std::move(show));
    auto* open = new QAction(title + QStringLiteral("…"), &form);
    open->setObjectName(QStringLiteral("searchAll"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    open->setShortcutContext(Qt::WindowShortcut);
    open->setToolTip(QStringLiteral("Найти текст или число во всех категориях. Ctrl+Shift+F"));
    open->setProperty("withoutRecords", true);
    // The shortcut needs the action on a widget of the form's window; the menu entry is optional.
    form.addAction(open);
    if (menuHolder)
        menuHolder->addAction(open);
    // The same window is shown each time, with its last finds still listed. Selecting the text
    // lets typing replace it.
    QObject::connect(open, &QAction::triggered, window, [window] {
        window->show();
        window->raise();
        window->activateWindow();
        auto* text = window->findChild<QLineEdit*>(QStringLiteral("searchText"));
        text->setFocus(Qt::ShortcutFocusReason);
        text->selectAll();
    });
    return window;
}
