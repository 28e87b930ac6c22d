/*
 * Builds the proxy settings pane and keeps it in step with the setup, diagnostics and usage
 * models. refresh() collects their state into a presenter input and has
 * ProxyPanePresenter::present() turn it into content_. It then shows or hides each block and fills
 * the diagnostics details from that content. Detail rows sit in a grid, and matchRows() rebuilds a
 * row's widgets only where that row's kind changes, then orderFocus() resets the tab chain. Model
 * signals and the CopiedMarks callback rebuild only while the pane is visible, and showEvent()
 * catches up. The copy buttons rebuild at once so their marks appear.
 */
#include "ui/settings/ProxyPane.hpp"

#include "state/DiagnosticsRefresh.hpp"
#include "state/SetupModel.hpp"
#include "state/UsageViewModel.hpp"
#include "ui/charts/RequestsChart.hpp"
#include "ui/setup/DisconnectButton.hpp"
#include "ui/setup/SetupFlowView.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/Divider.hpp"
#include "ui/widgets/ElidedLabel.hpp"
#include "ui/widgets/PlainText.hpp"
#include "ui/widgets/PulsingDot.hpp"
#include "ui/widgets/Spinner.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace meterly::ui {

using Row = ProxyPaneContent::Row;

namespace {

// labelWidth is the minimum width of the name column. pathWidth caps each path label, and half of
// it (91) is that label's minimum. copyWidth is the Copy button's minimum.
constexpr int labelWidth = 92;
constexpr int pathWidth = 182;
constexpr int copyWidth = 46;

// Turns autoDefault off so a focused button does not take Enter, and sets the caption font shared
// by the pane's small buttons.
QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setFont(Typography::caption());
    return button;
}

} // namespace

// Several children take a parent made earlier in this list. That works because the header declares
// each parent before its children. chart_ reads the texts_ member, which already holds the moved
// pointer by the time chart_ is built.
ProxyPane::ProxyPane(state::UsageViewModel& model, state::SetupModel& setup,
                     state::DiagnosticsRefresh& diagnostics, state::MainExecutor& main,
                     std::shared_ptr<const state::TextFormatter> texts, Services services,
                     QWidget* parent)
    : QWidget(parent), model_(model), setup_(setup), diagnostics_(diagnostics), main_(main),
      texts_(std::move(texts)), services_(std::move(services)),
      copies_(main, [this] { refreshIfShown(); }), flow_(new SetupFlowView(setup, {}, this)),
      flowDivider_(new Divider(this)), restartNote_(new QWidget(this)),
      restartText_(PlainText::label(restartNote_)),
      restartOK_(smallButton(QStringLiteral("OK"), restartNote_)), spinner_(Spinner::create(this)),
      details_(new QWidget(this)), dot_(new PulsingDot(8, details_)),
      verdict_(PlainText::label(details_)), chart_(new RequestsChart(texts_, details_)),
      detailsTitle_(PlainText::label(details_)), grid_(new QGridLayout),
      recheck_(smallButton(QStringLiteral("Re-check"), details_)),
      restart_(smallButton(QStringLiteral("Restart proxy"), details_)),
      repair_(smallButton(QStringLiteral("Repair"), details_)),
      copy_(smallButton(QStringLiteral("Copy diagnostics"), details_)),
      disconnect_(new DisconnectButton(setup, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The connection block.
    auto* flowBox = new QVBoxLayout;
    flowBox->setContentsMargins(0, 0, 0, 4);
    flowBox->addWidget(flow_);
    column->addLayout(flowBox);
    column->addWidget(flowDivider_);
    auto* note = new QVBoxLayout(restartNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    // The note's text is fixed here; only its visibility changes, in refresh().
    restartText_->setText(QString::fromUtf8(SetupFlowPresenter::restartNote));
    restartText_->setWordWrap(true);
    note->addWidget(restartText_);
    note->addWidget(restartOK_, 0, Qt::AlignLeading);
    // The note is not hidden here; it is hidden only by a later refresh that the presenter drives.
    connect(restartOK_, &QPushButton::clicked, this,
            [this] { setup_.acknowledgeSessionRestart(); });
    column->addWidget(restartNote_);

    // The diagnostics block.
    column->addWidget(spinner_, 0, Qt::AlignLeading);
    auto* block = new QVBoxLayout(details_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    verdict_->setWordWrap(true);
    header->addWidget(verdict_, 1, Qt::AlignVCenter);
    block->addLayout(header);
    auto* chartBox = new QVBoxLayout;
    chartBox->setContentsMargins(0, 2, 0, 0);
    chartBox->addWidget(chart_);
    block->addLayout(chartBox);
    detailsTitle_->setText(QStringLiteral("Details"));
    detailsTitle_->setContentsMargins(0, 6, 0, 0);
    block->addWidget(detailsTitle_);

    // The grid has four columns: name, value or path, Copy and Show. Column 3 stretches to absorb
    // spare width, so the buttons stay next to the path.
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(5);
    grid_->setColumnMinimumWidth(0, labelWidth);
    grid_->setColumnStretch(3, 1);
    block->addLayout(grid_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(12);
    for (auto* button : {recheck_, restart_, repair_, copy_}) {
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    buttons->addStretch(1);
    block->addLayout(buttons);
    column->addWidget(details_);
    column->addWidget(disconnect_);

    connect(recheck_, &QPushButton::clicked, this, [this] { diagnostics_.refresh(); });
    connect(restart_, &QPushButton::clicked, this, [this] { diagnostics_.restartAgent(); });
    // Does nothing when there are no diagnostics or when repairPort() finds no port to repair.
    connect(repair_, &QPushButton::clicked, this, [this] {
        if (diagnostics_.diagnostics()) {
            if (auto port = ProxyPanePresenter::repairPort(*diagnostics_.diagnostics())) {
                diagnostics_.repair(*port);
            }
        }
    });
    connect(copy_, &QPushButton::clicked, this, [this] { copyDiagnostics(); });

    // All three sources go through refreshIfShown(), so a hidden pane does no rebuild work.
    setupChanged_ = setup_.changed().connect([this] { refreshIfShown(); });
    modelChanged_ = model_.changed().connect([this] { refreshIfShown(); });
    diagnosticsChanged_ = diagnostics_.changed().connect([this] { refreshIfShown(); });
    // refresh() follows restyle() because the dot's colour is taken from the current palette only
    // during refresh.
    ThemeWatch::follow(this, [this] {
        restyle();
        refresh();
    });
    restyle();
    refresh();
}

ProxyPane::~ProxyPane() = default;

// Extra rows are dropped from the back first, so the loop below can only keep, replace or append
// at the end. For example, old kinds [fact, path, path] and new kinds [fact, spacer] are trimmed
// to two rows, row 0 is kept, and row 1 is remade as a spacer.
void ProxyPane::matchRows() {
    while (rows_.size() > content_.rows.size()) {
        dropRow(rows_.back());
        rows_.pop_back();
    }
    for (std::size_t i = 0; i < content_.rows.size(); ++i) {
        const auto kind = content_.rows[i].kind;
        if (i < rows_.size() && rows_[i].kind == kind) {
            continue;
        }
        if (i == rows_.size()) {
            rows_.emplace_back();
        } else {
            dropRow(rows_[i]);
        }
        rows_[i] = makeRow(i, kind);
        // A child created under a parent that is already visible stays hidden until shown, so each
        // new row is shown explicitly.
        for (QWidget* widget : rows_[i].widgets()) {
            widget->show();
        }
    }
    // Runs on every match, even when no row changed.
    orderFocus();
}

void ProxyPane::orderFocus() {
    // Tab goes down the pane as it reads, whenever the rows were made: the note's "OK", each
    // path's Copy and Show, the buttons, then the disconnect control.
    std::vector<QWidget*> stops{restartOK_};
    // Only path rows have Copy and Show; the null checks skip fact and spacer rows.
    for (const auto& entry : rows_) {
        for (QWidget* button :
             {static_cast<QWidget*>(entry.copy), static_cast<QWidget*>(entry.show)}) {
            if (button != nullptr) {
                stops.push_back(button);
            }
        }
    }
    stops.insert(stops.end(), {recheck_, restart_, repair_, copy_, disconnect_->askButton(),
                               disconnect_->cancelButton(), disconnect_->disconnectButton()});
    // Each stop is linked to the next in turn, building one chain from restartOK_ to the
    // disconnect control's last button.
    for (std::size_t i = 1; i < stops.size(); ++i) {
        setTabOrder(stops[i - 1], stops[i]);
    }
}

// The widgets come back in a fixed order, with null ones left out, so a spacer row yields only its
// spacer.
std::vector<QWidget*> ProxyPane::DetailRow::widgets() const {
    std::vector<QWidget*> made;
    for (QWidget* widget : std::initializer_list<QWidget*>{name, fact, path, copy, show, spacer}) {
        if (widget != nullptr) {
            made.push_back(widget);
        }
    }
    return made;
}

// The index becomes the grid line. A spacer spans all four columns at 6 px, a fact spans columns 1
// to 3, and a path row fills columns 1, 2 and 3 with its label and two buttons.
ProxyPane::DetailRow ProxyPane::makeRow(std::size_t index, Row::Kind kind) {
    const int line = static_cast<int>(index);
    DetailRow entry;
    entry.kind = kind;
    if (kind == Row::Kind::spacer) {
        entry.spacer = new QWidget(details_);
        entry.spacer->setFixedHeight(6);
        grid_->addWidget(entry.spacer, line, 0, 1, 4);
        return entry;
    }
    entry.name = PlainText::label(details_);
    // At a larger desktop font the labels' column widens and the paths give up the room.
    entry.name->setMinimumWidth(labelWidth);
    grid_->addWidget(entry.name, line, 0, Qt::AlignLeading | Qt::AlignVCenter);
    if (kind == Row::Kind::fact) {
        entry.fact = PlainText::label(details_);
        entry.fact->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid_->addWidget(entry.fact, line, 1, 1, 3, Qt::AlignLeading | Qt::AlignVCenter);
        styleRow(entry);
        return entry;
    }
    entry.path = new ElidedLabel(Qt::ElideMiddle, details_);
    entry.path->setMinimumWidth(pathWidth / 2);
    entry.path->setMaximumWidth(pathWidth);
    grid_->addWidget(entry.path, line, 1, Qt::AlignLeading | Qt::AlignVCenter);
    entry.copy = new TextButton(QStringLiteral("Copy"), details_);
    entry.copy->setMinimumWidth(copyWidth);
    grid_->addWidget(entry.copy, line, 2, Qt::AlignLeading | Qt::AlignVCenter);
    entry.show = new TextButton(QStringLiteral("Show"), details_);
    grid_->addWidget(entry.show, line, 3, Qt::AlignLeading | Qt::AlignVCenter);
    // The handlers capture the index, not the value, so a click reads the current content; if the
    // row has gone by then, rowValueAt() returns nothing and the click is ignored.
    connect(entry.copy, &QAbstractButton::clicked, this, [this, index] {
        if (auto value = rowValueAt(index)) {
            copyPath(*value);
        }
    });
    connect(entry.show, &QAbstractButton::clicked, this, [this, index] {
        // reveal is optional in Services; without it, Show does nothing.
        if (auto value = rowValueAt(index); value && services_.reveal) {
            services_.reveal(QString::fromStdString(*value));
        }
    });
    styleRow(entry);
    return entry;
}

void ProxyPane::dropRow(DetailRow& entry) {
    for (QWidget* widget : entry.widgets()) {
        grid_->removeWidget(widget);
        widget->hide();
        // Later: the row's own button may be what is being clicked.
        widget->deleteLater();
    }
    // Resetting puts kind back to fact and every pointer to null, so a later widgets() call finds
    // nothing to free twice.
    entry = {};
}

std::optional<std::string> ProxyPane::rowValueAt(std::size_t index) const {
    // Guards clicks on rows the latest content no longer has.
    if (index >= content_.rows.size()) {
        return std::nullopt;
    }
    return content_.rows[index].value;
}

void ProxyPane::refreshIfShown() {
    if (isVisible()) {
        refresh();
    }
}

void ProxyPane::showEvent(QShowEvent* event) {
    // The rebuild happens before the base handler, so the pane is up to date with changes it
    // skipped while hidden before it appears.
    refresh();
    QWidget::showEvent(event);
}

void ProxyPane::refresh() {
    // Counts every rebuild, including the ones forced by copying and by theme changes.
    ++rebuilds_;
    ProxyPanePresenter::Input input;
    input.setup = setup_.state();
    input.needsSessionRestart = setup_.needsSessionRestart();
    input.diagnostics = diagnostics_.diagnostics();
    input.refreshing = diagnostics_.refreshing();
    input.restarting = diagnostics_.restarting();
    input.repairing = diagnostics_.repairing();
    input.copied = copies_.summary();
    input.copiedPath = copies_.path();
    // Without a history, requestsByHour keeps its default value.
    if (const auto& history = model_.history()) {
        input.requestsByHour = history->requestsByHour;
    }
    input.now = model_.now();
    content_ = ProxyPanePresenter::present(input, *texts_);

    flow_->setVisible(content_.showsSetupFlow);
    flowDivider_->setVisible(content_.showsDividerAfterFlow);
    restartNote_->setVisible(content_.showsRestartNote);
    spinner_->setVisible(content_.showsSpinner);
    details_->setVisible(content_.showsDiagnostics);
    disconnect_->setVisible(content_.showsDisconnect);
    // Leaves the confirmation step when the control is hidden, so it comes back in its first
    // state.
    if (!content_.showsDisconnect) {
        disconnect_->setConfirming(false);
    }
    if (!content_.showsDiagnostics) {
        // When the diagnostics are hidden, their rows and buttons keep their last values.
        return;
    }
    dot_->setColour(Palette::current().colour(content_.dotColour));
    verdict_->setText(QString::fromStdString(content_.verdict));
    chart_->setVisible(content_.showsChart);
    if (content_.showsChart) {
        chart_->setBuckets(model_.history()->requestsByHour);
    }
    // After matchRows(), rows_ has as many entries as content_.rows, so indexing both in the loop
    // below is in range.
    matchRows();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        showRow(rows_[i], content_.rows[i]);
    }
    const auto apply = [](QPushButton* button, const ProxyPaneContent::Button& state) {
        button->setText(QString::fromStdString(state.title));
        button->setEnabled(state.enabled);
        button->setVisible(state.shown);
    };
    apply(recheck_, content_.recheck);
    apply(restart_, content_.restart);
    apply(repair_, content_.repair);
    apply(copy_, content_.copy);
}

// Spacer rows return first, because they have no name label.
void ProxyPane::showRow(const DetailRow& entry, const Row& shown) {
    if (shown.kind == Row::Kind::spacer) {
        return;
    }
    entry.name->setText(QString::fromStdString(shown.label));
    // For example, a label whose text is 120 px wide gets a minimum of 122, while a short one
    // keeps 92.
    entry.name->setMinimumWidth(
        std::max(labelWidth, entry.name->fontMetrics().horizontalAdvance(entry.name->text()) + 2));
    const QString value = QString::fromStdString(shown.value);
    if (shown.kind == Row::Kind::fact) {
        entry.fact->setText(value);
        return;
    }
    entry.path->setText(value);
    PlainText::setToolTip(entry.path, value);
    entry.copy->setTitle(QString::fromStdString(shown.copyTitle));
}

// Returns the first non-spacer row with the label, and stops at the shorter of the content and the
// widget rows.
const ProxyPane::DetailRow* ProxyPane::row(const std::string& label) const {
    for (std::size_t i = 0; i < content_.rows.size() && i < rows_.size(); ++i) {
        if (content_.rows[i].kind != Row::Kind::spacer && content_.rows[i].label == label) {
            return &rows_[i];
        }
    }
    return nullptr;
}

QWidget* ProxyPane::rowLabel(const std::string& label) const {
    const auto* entry = row(label);
    return entry != nullptr ? entry->name : nullptr;
}

QString ProxyPane::rowValue(const std::string& label) const {
    const auto* entry = row(label);
    if (entry == nullptr) {
        return {};
    }
    // A row without a fact label is a path row, which always has a path label.
    return entry->fact != nullptr ? entry->fact->text() : entry->path->text();
}

TextButton* ProxyPane::copyPathButton(const std::string& label) const {
    const auto* entry = row(label);
    return entry != nullptr ? entry->copy : nullptr;
}

TextButton* ProxyPane::showPathButton(const std::string& label) const {
    const auto* entry = row(label);
    return entry != nullptr ? entry->show : nullptr;
}

void ProxyPane::copyDiagnostics() {
    const auto& found = diagnostics_.diagnostics();
    if (!found) {
        return;
    }
    // The version is left empty when Services gives no way to ask for it.
    const auto version = services_.appVersion ? services_.appVersion() : std::nullopt;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared before the new text is set.
    clipboard->clear();
    clipboard->setText(QString::fromStdString(found->supportSummary(version)));
    // Records the copy, then rebuilds at once, so the Copied title shows even though the pane
    // would otherwise wait for a model signal.
    copies_.copiedSummary();
    refresh();
}

void ProxyPane::copyPath(const std::string& path) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(path));
    // The copied path is recorded so the presenter can give that row's Copy button its copied
    // title on the rebuild that follows.
    copies_.copiedPath(path);
    refresh();
}

void ProxyPane::restyle() {
    const Palette colours = Palette::current();
    Typography::style(restartText_, Typography::caption(), colours.orangeText);
    Typography::style(verdict_, Typography::system(12), colours.primary);
    Typography::style(detailsTitle_, Typography::system(13, QFont::DemiBold), colours.primary);
    // Rows made later are styled by makeRow() itself, so this loop covers only the rows that
    // already exist.
    for (const auto& entry : rows_) {
        styleRow(entry);
    }
}

void ProxyPane::styleRow(const DetailRow& entry) {
    const Palette colours = Palette::current();
    // Each widget is checked separately because each row kind has a different set of widgets.
    if (entry.name != nullptr) {
        Typography::style(entry.name, Typography::caption(), colours.secondary);
    }
    if (entry.fact != nullptr) {
        Typography::style(entry.fact, Typography::caption(), colours.primary);
    }
    if (entry.path != nullptr) {
        entry.path->setFont(Typography::caption());
        entry.path->setColour(colours.primary);
        // Copy and Show are made together with the path label, so they are styled under the path
        // check.
        for (auto* button : {entry.copy, entry.show}) {
            button->setFont(Typography::caption());
            button->setColours(colours.blue, colours.blue.darker(120));
        }
    }
}

} // namespace meterly::ui
