#include "desk/ui/styles.h"

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QStyleFactory>

#include "desk/ui/qt_text.h"

namespace tav::ui {

namespace {

QStringList fallback_families() {
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
          QStringLiteral("PingFang SC"),        QStringLiteral("Noto Sans CJK SC"),
          QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Micro Hei")};
}

// Tables: row height 34, white field without border; headings and selected rows in our colours.
// Tabs of the workbench: white pane without border, light-blue tabs, the selected one dark blue.
const char* kAppStyle = R"(
QTreeView { background: #ffffff; border: none; font-size: 10pt; }
QTreeView::item { height: 34px; }
QTreeView::item:selected { background: #d7ebff; color: #15263c; }
QHeaderView { background: #e7edf5; }
QHeaderView::section { background: #e7edf5; color: #26364d; font-weight: bold; font-size: 10pt;
                       border: none; padding: 6px 8px; }
QTabWidget#Taskbar::pane { background: #ffffff; border: none; }
QTabWidget#Taskbar > QTabBar::tab { padding: 9px 22px; font-weight: bold; font-size: 10pt;
                                    background: #eaf4ff; color: #1769aa; border: none; }
QTabWidget#Taskbar > QTabBar::tab:selected { background: #1678c8; color: #ffffff; }
)";

}  // namespace

QFont ui_font(int points, bool bold) {
  QFont font;
  font.setFamilies(fallback_families());
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

QFont ui_font(const QString& family, int points, bool bold) {
  QFont font = ui_font(points, bold);
  QStringList families = fallback_families();
  families.prepend(family);
  font.setFamilies(families);
  return font;
}

QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, const char* color, const char* more) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  QString style = QStringLiteral("color: %1;").arg(c(color));
  if (*more != '\0') style += QLatin1Char(' ') + c(more);
  l->setStyleSheet(style);
  return l;
}

void configure_style(QApplication& app) {
  // Fusion is Qt's flat, platform-neutral theme, the nearest to the "clam" look.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QApplication::setFont(ui_font(10));
  app.setStyleSheet(QString::fromUtf8(kAppStyle));
}

}  // namespace tav::ui
