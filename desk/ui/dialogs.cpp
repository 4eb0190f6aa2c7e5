/*
 * Wraps the folder, file, text, message and question dialogs so tests can script them. Each picker
 * or question first takes a one-shot scripted answer if one is set, then in test mode returns the
 * cancel value, and only otherwise opens the real Qt dialog. Message boxes and questions are
 * recorded, title and text joined by a newline, together with their kind, before any of that
 * happens, so tests see them even when no dialog opens. Folder and file pickers are not recorded.
 */
#include "desk/ui/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace tav::dialogs {

namespace {
// When set, no dialog opens: unscripted pickers return an empty string, ask_text returns nullopt
// and questions return false, while messages are still recorded.
bool test_mode = false;
// The flag is kept apart from the optional so a scripted cancel (nullopt) can be told from no
// script at all; the next pick_folder clears it.
bool folder_scripted = false;
std::optional<QString> next_folder;
// One slot serves both pick_file and pick_save_file, so whichever of them runs next consumes the
// scripted answer.
bool file_scripted = false;
std::optional<QString> next_file;
bool text_scripted = false;
std::optional<QString> next_text;
// No separate flag is needed here: an empty optional means unscripted. ask_yes_no and ask_choice
// share it, and each call consumes it.
std::optional<bool> next_answer;
// shown and kinds always grow and clear together, so entry i of shown_kinds() describes entry i of
// shown_messages().
QStringList shown;
QList<MessageKind> kinds;

// Defaults to info, which is how ask_text and ask_yes_no record their questions.
void note(const QString& title, const QString& text, MessageKind kind = MessageKind::info) {
  shown.append(title + "\n" + text);
  kinds.append(kind);
}
}  // namespace

void set_test_mode(bool on) { test_mode = on; }
bool in_test_mode() { return test_mode; }
void set_next_folder(std::optional<QString> folder) {
  folder_scripted = true;
  next_folder = std::move(folder);
}
void set_next_file(std::optional<QString> file) {
  file_scripted = true;
  next_file = std::move(file);
}
void set_next_text(std::optional<QString> text) {
  text_scripted = true;
  next_text = std::move(text);
}
void set_next_answer(bool yes) { next_answer = yes; }
// Gives an empty QString when nothing has been recorded.
QString last_message() { return shown.isEmpty() ? QString() : shown.last(); }
QStringList shown_messages() { return shown; }
QList<MessageKind> shown_kinds() { return kinds; }
void clear_shown_messages() {
  shown.clear();
  kinds.clear();
}

// The script is checked before test mode, so a scripted folder is returned even outside test mode;
// a scripted nullopt comes back as an empty string, just like a cancel.
QString pick_folder(QWidget* parent, const QString& title, const QString& start) {
  if (folder_scripted) {
    folder_scripted = false;
    return next_folder.value_or(QString());
  }
  if (test_mode) return {};
  return QFileDialog::getExistingDirectory(parent, title, start);
}

QString pick_file(QWidget* parent, const QString& title, const QString& filters) {
  if (file_scripted) {
    file_scripted = false;
    return next_file.value_or(QString());
  }
  if (test_mode) return {};
  return QFileDialog::getOpenFileName(parent, title, QString(), filters);
}

QString pick_save_file(QWidget* parent, const QString& title, const QString& proposed, const QString& filters,
                       const QString& suffix) {
  if (file_scripted) {
    file_scripted = false;
    return next_file.value_or(QString());
  }
  if (test_mode) return {};
  // `proposed` serves both as the starting directory and, through selectFile, as the pre-filled
  // name; with AcceptSave, Qt appends `suffix` when the typed name has no extension.
  QFileDialog dialog(parent, title, proposed, filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);
  dialog.selectFile(proposed);
  // A rejected dialog or an empty selection both give an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt, const QString& initial) {
  // The prompt is recorded before the scripted check, so scripted and test-mode answers still
  // appear in shown_messages().
  note(title, prompt);
  if (text_scripted) {
    text_scripted = false;
    return next_text;
  }
  if (test_mode) return std::nullopt;
  bool ok = false;
  const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
  // Only a cancel gives nullopt; accepting an empty field returns an empty string.
  if (!ok) return std::nullopt;
  return text;
}

void show_error(QWidget* parent, const QString& title, const QString& text) {
  note(title, text, MessageKind::error);
  if (!test_mode) QMessageBox::critical(parent, title, text);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
  note(title, text, MessageKind::warning);
  if (!test_mode) QMessageBox::warning(parent, title, text);
}

void show_info(QWidget* parent, const QString& title, const QString& text) {
  note(title, text);
  if (!test_mode) QMessageBox::information(parent, title, text);
}

// Info leaves the switch and falls through to show_info, as does any kind not handled above.
void show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
  switch (kind) {
    case MessageKind::error:
      show_error(parent, title, text);
      return;
    case MessageKind::warning:
      show_warning(parent, title, text);
      return;
    case MessageKind::info:
      break;
  }
  show_info(parent, title, text);
}

bool ask_choice(QWidget* parent, MessageKind kind, const QString& title, const QString& text, const QString& accept,
                const QString& reject) {
  // Recorded with the caller's kind, unlike ask_yes_no, which always records info.
  note(title, text, kind);
  if (next_answer) {
    const bool answer = *next_answer;
    next_answer.reset();
    return answer;
  }
  if (test_mode) return false;
  QMessageBox box(parent);
  // error maps to Critical, warning to Warning, and every other kind to Information.
  box.setIcon(kind == MessageKind::error     ? QMessageBox::Critical
              : kind == MessageKind::warning ? QMessageBox::Warning
                                             : QMessageBox::Information);
  box.setWindowTitle(title);
  box.setText(text);
  QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
  box.addButton(reject, QMessageBox::RejectRole);
  box.setDefaultButton(yes);
  box.exec();
  // Any way of closing other than the accept button, including the reject button or Escape, gives
  // false.
  return box.clickedButton() == yes;
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  note(title, text);
  if (next_answer) {
    const bool answer = *next_answer;
    next_answer.reset();
    return answer;
  }
  if (test_mode) return false;
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace tav::dialogs
