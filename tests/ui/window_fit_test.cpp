// The workbench at the sizes users have: every control reachable, the quota list readable, the
// wheel never changing a value it only passes over; and the standard look (button edges,
// Qt's Chinese button texts).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <iostream>

#include "desk/accounts/account_registry.h"
#include "desk/ui/flat_button.h"
#include "desk/ui/scheduler_tab.h"
#include "desk/ui/screen_fit.h"
#include "desk/ui/translation.h"
#include "tests/ui/workbench_fixture.h"

namespace tav {
namespace {

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The part of `w` not clipped by any of its ancestors, in window coordinates.
QRect visible_part(const QWidget* w) {
  QRect visible(w->mapTo(w->window(), QPoint(0, 0)), w->size());
  for (const QWidget* up = w->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
    visible &= QRect(up->mapTo(up->window(), QPoint(0, 0)), up->size());
  }
  return visible;
}

// Controls, and the texts around them (a hint squeezed to nothing is as gone as a button).
bool is_control(QWidget* w) {
  return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) ||
         qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QSlider*>(w) ||
         qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
}

// Every visible control of `page`, scrolled into view by the areas around it, shows whole (a
// list taller than its area at least its top) and at no less than its minimum size.
void expect_reachable(QWidget* page, const std::string& where) {
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!is_control(w) || !w->isVisible()) continue;
    bool inside_view = false;  // a table's header and editors belong to the table
    for (QWidget* up = w->parentWidget(); up && up != page; up = up->parentWidget()) {
      inside_view |= qobject_cast<QAbstractItemView*>(up) != nullptr;
    }
    if (inside_view) continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
    // The whole widget (ensureWidgetVisible would settle for a line edit's cursor).
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
      auto* area = qobject_cast<QScrollArea*>(up);
      if (!area) continue;
      const QPoint at = w->mapTo(area->widget(), QPoint(w->width() / 2, w->height() / 2));
      area->ensureVisible(at.x(), at.y(), w->width() / 2 + 1, w->height() / 2 + 1);
    }
    settle();
    const QRect whole(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    const QRect shown = visible_part(w);
    const std::string name = where + " " + w->metaObject()->className() + " \"" +
                             w->property("text").toString().toStdString() + "\" " + w->objectName().toStdString();
    if (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTextEdit*>(w)) {
      EXPECT_EQ(shown.topLeft(), whole.topLeft()) << name;
      EXPECT_GE(shown.height(), std::min(whole.height(), 60)) << name;
    } else {
      EXPECT_EQ(shown, whole) << name << " is cut";
      if (shown != whole) {
        for (const QWidget* up = w->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
          const QRect r(up->mapTo(up->window(), QPoint(0, 0)), up->size());
          if (!r.contains(whole))
            std::cerr << "  clipped by " << up->metaObject()->className() << " " << up->objectName().toStdString()
                      << " " << r.y() << ".." << r.bottom() << "\n";
        }
      }
    }
    const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_GE(w->height(), std::min(least.height(), w->maximumHeight())) << name << " is squeezed";
    // A label may give up width (a long status is cut and whole in its tooltip), nothing else.
    if (!qobject_cast<QLabel*>(w) || w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
      EXPECT_GE(w->width(), std::min(least.width(), w->maximumWidth())) << name << " is squeezed";
    }
  }
}

TEST_F(WorkbenchFixture, EveryControlIsReachableAtTheSmallSizes) {
  for (const char* name : {"甲", "乙", "丙", "丁"}) testing::AppSeam::accounts(app()).create_account(name);
  const std::string id = make_project_record("大小", 3);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->open_workbench();
  workbench()->open_project_detail(id);
  wait_scan();
  detail()->select_all_accounts(true);  // a long status line: "已自动对应 3 个分组；剩余 0 个……"
  for (const QSize size : {QSize(1040, 680), QSize(1220, 700)}) {
    window->resize(size);
    settle();
    ASSERT_EQ(window->size(), size);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    workbench()->notebook()->setCurrentIndex(1);
    settle();
    expect_reachable(detail(), "detail " + at);
    // The group table shows its status and action columns without scrolling sideways.
    QTreeView* table = detail()->group_table();
    EXPECT_LE(
        table->header()->sectionViewportPosition(ui::kActionColumn) + table->header()->sectionSize(ui::kActionColumn),
        table->viewport()->width())
        << at;
    workbench()->notebook()->setCurrentIndex(2);
    settle();
    expect_reachable(workbench()->scheduler_page(), "scheduler " + at);
  }
}

TEST_F(WorkbenchFixture, QuotaListShowsSixAccountsUnderAlignedHeadings) {
  for (int i = 1; i <= 8; ++i) testing::AppSeam::accounts(app()).create_account("账号00" + std::to_string(i));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->open_workbench();
  workbench()->notebook()->setCurrentIndex(2);
  settle();
  ASSERT_EQ(window->size(), QSize(1220, 820));
  ui::SchedulerTab* tab = workbench()->scheduler_page();
  ASSERT_EQ(tab->rows().size(), 8u);
  for (std::size_t i = 0; i < 6; ++i) {
    const QWidget* line = tab->rows()[i].name->parentWidget();
    EXPECT_EQ(visible_part(line), QRect(line->mapTo(window.get(), QPoint(0, 0)), line->size()))
        << "row " << i << " shows without scrolling";
  }
  // Each heading starts where its column's cells start.
  const auto& row = tab->rows()[0];
  const auto label_in = [](const QWidget* parent, const QString& text) -> const QWidget* {
    for (const QLabel* l : parent->findChildren<QLabel*>()) {
      if (l->text() == text) return l;
    }
    return nullptr;
  };
  const QWidget* card = tab->selected_label()->parentWidget();
  const std::vector<std::pair<QString, const QWidget*>> columns{
      {QStringLiteral("账号"), row.name},
      {QStringLiteral("类型"), label_in(row.name->parentWidget(), QStringLiteral("普通账号"))},
      {QStringLiteral("每日上限"), row.limit},
      {QStringLiteral("今日成功"), row.today},
      {QStringLiteral("状态"), row.chip},
      {QStringLiteral("启用"), row.enabled}};
  for (const auto& [heading, cell] : columns) {
    const QWidget* over = label_in(card, heading);
    ASSERT_NE(over, nullptr) << heading.toStdString();
    ASSERT_NE(cell, nullptr) << heading.toStdString();
    EXPECT_NEAR(over->mapTo(window.get(), QPoint(0, 0)).x(), cell->mapTo(window.get(), QPoint(0, 0)).x(), 2)
        << heading.toStdString();
  }
}

QWheelEvent wheel_down(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  return QWheelEvent(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                     false);
}

TEST_F(WorkbenchFixture, TheWheelChangesOnlyAFocusedValue) {
  for (int i = 1; i <= 9; ++i) testing::AppSeam::accounts(app()).create_account("账号00" + std::to_string(i));
  const std::string id = make_project_record("滚轮", 2);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  window->open_workbench();
  workbench()->notebook()->setCurrentIndex(2);
  settle();
  ui::SchedulerTab* tab = workbench()->scheduler_page();
  QSpinBox* limit = tab->rows()[1].limit;
  const Json stored = read_json(app().context().data.scheduler_file(), Json());

  // Passing over a limit while scrolling the list scrolls the list.
  QWheelEvent pass = wheel_down(limit);
  QApplication::sendEvent(limit, &pass);
  EXPECT_EQ(limit->value(), 3);
  EXPECT_EQ(read_json(app().context().data.scheduler_file(), Json()), stored) << "nothing saved";
  const QScrollArea* list = nullptr;
  for (QWidget* up = limit->parentWidget(); up && !list; up = up->parentWidget()) list = qobject_cast<QScrollArea*>(up);
  ASSERT_NE(list, nullptr);
  EXPECT_GT(list->verticalScrollBar()->value(), 0);

  // Once the user is in the box the wheel is theirs.
  limit->setFocus();
  settle();
  ASSERT_TRUE(limit->hasFocus());
  QWheelEvent turn = wheel_down(limit);
  QApplication::sendEvent(limit, &turn);
  EXPECT_EQ(limit->value(), 2);

  // The same for the drop-downs of the detail page.
  workbench()->open_project_detail(id);
  wait_scan();
  QComboBox* mode = detail()->mode_choice();
  const int chosen = mode->currentIndex();
  QWheelEvent over = wheel_down(mode);
  QApplication::sendEvent(mode, &over);
  EXPECT_EQ(mode->currentIndex(), chosen);
}

// The workbench grows from the launcher's place; on a small screen it must stay whole.
TEST(ScreenFit, AGrownWindowStaysOnItsScreen) {
  const QMargins frame(8, 31, 8, 8);
  const QSize wanted(1220, 820);
  const QSize minimum(1040, 680);
  struct Case {
    const char* what;
    QRect available;
    QPoint frame_at;
    QRect expected;  // client geometry
  };
  const Case cases[] = {
      {"room enough: stays where it is", {0, 0, 1920, 1040}, {250, 140}, {258, 171, 1220, 820}},
      {"moves left and up just enough", {0, 0, 1400, 900}, {250, 140}, {172, 72, 1220, 820}},
      {"a laptop screen: shrinks to the area", {0, 0, 1366, 728}, {160, 60}, {138, 31, 1220, 689}},
      {"too small even for the minimum: the title bar stays reachable",
       {0, 0, 1024, 600},
       {100, 100},
       {8, 31, 1040, 680}},
      {"a second screen to the left, with a taskbar on top",
       {-1600, 40, 1600, 860},
       {-700, 200},
       {-1228, 72, 1220, 820}},
  };
  for (const auto& c : cases) {
    const QRect frame_now(c.frame_at, QSize(900 + 16, 620 + 39));
    EXPECT_EQ(ui::fit_on_screen(c.available, frame_now, frame, wanted, minimum), c.expected) << c.what;
  }
}

TEST(Look, FlatButtonsOnWhiteShowAnEdge) {
  QWidget card;
  card.setStyleSheet(QStringLiteral("background: #ffffff;"));
  card.resize(200, 80);
  auto* button = ui::flat_button(&card, QStringLiteral("保存项目"), {});
  button->move(20, 20);
  button->resize(button->sizeHint());
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  const QImage image = card.grab().toImage();
  const int y = 20 + button->height() / 2;
  const QColor edge = image.pixelColor(20, y);
  EXPECT_NE(edge, QColor(Qt::white)) << "the left edge of a white button on a white card";
  EXPECT_EQ(image.pixelColor(10, y), QColor(Qt::white));
}

TEST(Look, StandardButtonsReadInChinese) {
  ASSERT_TRUE(ui::install_qt_translation(*QCoreApplication::instance()));
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
  EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
  EXPECT_TRUE(box.button(QDialogButtonBox::Yes)->text().startsWith(QStringLiteral("是")));
  EXPECT_TRUE(box.button(QDialogButtonBox::No)->text().startsWith(QStringLiteral("否")));
}

}  // namespace
}  // namespace tav
