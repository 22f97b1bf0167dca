// The window's controls: where each one is, what it shows and the order the
// Tab key takes them in. What they do is wired in MyFormCommands.cpp.

#include "MyForm.h"

#include "AddTab.h"
#include "CategoryInfo.h"
#include "CellDelegate.h"
#include "FontScale.h"
#include "RecordCellDelegate.h"
#include "RowNumberHeaderView.h"
#include "WrappingHeaderView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

namespace DevicleForm {

namespace {

QPushButton* makeButton(QWidget* page, const char* name, const QString& caption, QRect geometry) {
    auto* button = new QPushButton(caption, page);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

QLabel* makeStatusLabel(QWidget* page, const char* name, QRect geometry) {
    auto* label = new QLabel(page);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// How long the filter waits after a key before it runs: typing a word
// filters once, not once per letter.
constexpr int filterPauseMs = 200;

} // namespace

void MyForm::InitializeComponent() {
    tabControl1 = new QTabWidget(this);
    makeViewTab();
    makeAddTab();
    makeFilter();
    // Free space under the category buttons, left of the grids, that no
    // control of the layout uses.
    label1 = makeStatusLabel(tabPage1, "label1", {6, 205, 120, 28});
    label2 = makeStatusLabel(tabPage1, "label2", {6, 236, 120, 31});
    label4 = makeStatusLabel(tabPage2, "label4", {6, 180, 122, 30});
    label3 = makeStatusLabel(tabPage2, "label3", {6, 213, 122, 80});
    makeCategoryGroups();

    tabControl1->setObjectName(QStringLiteral("tabControl1"));
    tabControl1->setGeometry(12, 12, 1114, 354);
    tabPage1->setObjectName(QStringLiteral("tabPage1"));
    tabPage1->setContentsMargins(3, 3, 3, 3);
    tabPage2->setObjectName(QStringLiteral("tabPage2"));
    tabPage2->setContentsMargins(3, 3, 3, 3);
    tabControl1->addTab(tabPage1, QStringLiteral("Просмотр"));
    tabControl1->addTab(tabPage2, QStringLiteral("Добавление"));
    tabControl1->setCurrentIndex(0);
    makeGrids();
    setTabOrders();

    // No layout: like the controls, the window keeps this arrangement at any size.
    resize(1138, 377);
    scaleToFont();
    setObjectName(QStringLiteral("MyForm"));
    // "[*]" shows while records added since the last save are pending.
    setWindowTitle(QStringLiteral("MyForm[*]"));
}

void MyForm::makeViewTab() {
    tabPage1 = new QWidget;
    dataGridView1 = new QTableView(tabPage1);
    button8 =
        makeButton(tabPage1, "button8", QStringLiteral("Сохранить в файл"), {6, 299, 120, 23});
    button7 =
        makeButton(tabPage1, "button7", QStringLiteral("Загрузить из файла"), {6, 270, 120, 23});
    button6 = makeButton(tabPage1, "button6", categoryCaption(5), {6, 151, 97, 23});
    button5 = makeButton(tabPage1, "button5", categoryCaption(4), {6, 122, 97, 23});
    button4 = makeButton(tabPage1, "button4", categoryCaption(3), {6, 93, 97, 23});
    button3 = makeButton(tabPage1, "button3", categoryCaption(2), {6, 64, 97, 23});
    button2 = makeButton(tabPage1, "button2", categoryCaption(1), {6, 35, 97, 23});
    button1 = makeButton(tabPage1, "button1", categoryCaption(0), {6, 6, 97, 23});
}

void MyForm::makeAddTab() {
    tabPage2 = new QWidget;
    dataGridView2 = new QTableWidget(tabPage2);
    button72 = makeButton(tabPage2, "button72", QStringLiteral("Добавить"), {6, 299, 94, 23});
    button62 = makeButton(tabPage2, "button62", categoryCaption(5), {6, 151, 94, 23});
    button52 = makeButton(tabPage2, "button52", categoryCaption(4), {6, 122, 94, 23});
    button42 = makeButton(tabPage2, "button42", categoryCaption(3), {6, 93, 94, 23});
    button32 = makeButton(tabPage2, "button32", categoryCaption(2), {6, 64, 94, 23});
    button22 = makeButton(tabPage2, "button22", categoryCaption(1), {6, 35, 94, 23});
    button12 = makeButton(tabPage2, "button12", categoryCaption(0), {6, 6, 94, 23});
}

void MyForm::makeFilter() {
    textBox1 = new QLineEdit(tabPage1);
    textBox1->setObjectName(QStringLiteral("textBox1"));
    textBox1->setGeometry(6, 180, 120, 22);
    textBox1->setPlaceholderText(QStringLiteral("Фильтр"));
    textBox1->setToolTip(
        QStringLiteral("Показать только записи, в ячейках которых есть этот "
                       "текст (без учёта регистра; «е» и «ё» не различаются). Ctrl+F"));
    textBox1->setClearButtonEnabled(true);
    filterTimer = new QTimer(this);
    filterTimer->setObjectName(QStringLiteral("filterTimer"));
    filterTimer->setSingleShot(true);
    filterTimer->setInterval(filterPauseMs);
}

void MyForm::makeGrids() {
    // The view edits the records it lists, as a spreadsheet does: F2, a
    // double click or typing opens a cell (RecordEditing checks and applies).
    dataGridView1->setObjectName(QStringLiteral("dataGridView1"));
    dataGridView1->setGeometry(132, 6, 968, 316);
    dataGridView1->setEditTriggers(QAbstractItemView::DoubleClicked |
                                   QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
    viewHeader = new WrappingHeaderView(dataGridView1);
    dataGridView1->setHorizontalHeader(viewHeader);
    // A click on a caption sorts, as in a spreadsheet, rather than selecting
    // the column: the header turns its arrow, the view asks the model to
    // sort. Enabling it sorts by the header's arrow at once, and a header
    // starts with its arrow on the first column, so the arrow is cleared
    // first: a new view lists the records in queue order.
    viewHeader->setSortIndicator(-1, Qt::AscendingOrder);
    dataGridView1->setSortingEnabled(true);
    dataGridView1->setVerticalHeader(new RowNumberHeaderView(dataGridView1));
    dataGridView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    viewCellDelegate = new RecordCellDelegate(dataGridView1);
    dataGridView1->setItemDelegate(viewCellDelegate);

    dataGridView2->setObjectName(QStringLiteral("dataGridView2"));
    dataGridView2->setGeometry(134, 6, 966, 319);
    entryHeader = new WrappingHeaderView(dataGridView2);
    dataGridView2->setHorizontalHeader(entryHeader);
    entryCellDelegate = new CellDelegate(dataGridView2);
    dataGridView2->setItemDelegate(entryCellDelegate);
}

void MyForm::setTabOrders() {
    const QList<QWidget*> order = {tabControl1, button1, button2, button3, button4, button5,
                                   button6, button7, button8, dataGridView1,
                                   // The filter comes after the layout's own controls, whose order
                                   // stays as it was; Ctrl+F reaches it at once.
                                   textBox1, button12, button22, button32, button42, button52,
                                   button62, button72, dataGridView2};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Which category each tab shows stays visible on its buttons. A click
// checks its button at once; once the command has run (or was refused, or
// asked and was declined), the buttons show the category actually shown.
// One at a time, kept so here rather than by a QButtonGroup: Qt lets Tab
// stop only at the checked button of a group, and the tab order passes
// every button.
void MyForm::makeCategoryGroups() {
    viewButtons = {button1, button2, button3, button4, button5, button6};
    entryButtons = {button12, button22, button32, button42, button52, button62};
    for (QPushButton* button : viewButtons + entryButtons)
        button->setCheckable(true);
}

void MyForm::showChosenCategories() {
    const int shown = data ? data->category() : -1;
    const int entered = addTab->category();
    for (int k = 0; k < CategoryCount; ++k) {
        viewButtons[k]->setChecked(k == shown);
        entryButtons[k]->setChecked(k == entered);
    }
    label4->setText(entered < 0
                        ? QStringLiteral("Новая запись:\nкатегория не выбрана")
                        : QStringLiteral("Новая запись:\n%1").arg(categoryCaption(entered)));
    label4->setToolTip(QString(label4->text()).replace(u'\n', u' '));
}

// Every position and size above is the layout's own, for a 6 × 13 font;
// the window keeps the desktop's font and scales them to it (FontScale.h).
void MyForm::scaleToFont() {
    layoutScale =
        fittingCaptions(scaleForFont(font()), font(),
                        {button1, button2, button3, button4, button5, button6, button7, button8,
                         button12, button22, button32, button42, button52, button62, button72});
    for (QWidget* page : {tabPage1, tabPage2}) {
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setGeometry(layoutScale(child->geometry()));
    }
    tabControl1->setGeometry(layoutScale(tabControl1->geometry()));
    resize(layoutScale(size()));
}

} // namespace DevicleForm
