#include "desk/ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tav::dialogs {

namespace {
bool test_mode = false;
bool folder_scripted = false;
std::optional<QString> next_folder;
std::optional<bool> next_answer;
QString last;
}  // namespace

void set_test_mode(bool on) { test_mode = on; }
void set_next_folder(std::optional<QString> folder) {
  folder_scripted = true;
  next_folder = std::move(folder);
}
void set_next_answer(bool yes) { next_answer = yes; }
QString last_message() { return last; }

QString pick_folder(QWidget* parent, const QString& title, const QString& start) {
  if (folder_scripted) {
    folder_scripted = false;
    return next_folder.value_or(QString());
  }
  return QFileDialog::getExistingDirectory(parent, title, start);
}

void show_error(QWidget* parent, const QString& title, const QString& text) {
  last = title + "\n" + text;
  if (!test_mode) QMessageBox::critical(parent, title, text);
}

void show_info(QWidget* parent, const QString& title, const QString& text) {
  last = title + "\n" + text;
  if (!test_mode) QMessageBox::information(parent, title, text);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  last = title + "\n" + text;
  if (next_answer) {
    const bool answer = *next_answer;
    next_answer.reset();
    return answer;
  }
  if (test_mode) return false;
  return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
}

}  // namespace tav::dialogs
