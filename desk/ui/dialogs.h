#pragma once
// Dialog wrappers that tests can script: the next answer is taken instead of showing a dialog.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "desk/core/ports.h"

namespace tav::dialogs {

void set_next_folder(std::optional<QString> folder);  // nullopt = user cancels
void set_next_file(std::optional<QString> file);      // nullopt = user cancels
void set_next_text(std::optional<QString> text);      // nullopt = user cancels
void set_next_answer(bool yes);

QString pick_folder(QWidget* parent, const QString& title, const QString& start);
// `filters` in Qt's form, e.g. "浏览器程序 (*.exe);;所有文件 (*.*)"; "" when cancelled.
QString pick_file(QWidget* parent, const QString& title, const QString& filters);
// A one-line text question pre-filled with `initial`; nothing when cancelled.
// A save dialog proposing `proposed` (a path); `suffix` is the default extension without the dot.
QString pick_save_file(QWidget* parent, const QString& title, const QString& proposed, const QString& filters,
                       const QString& suffix);
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt, const QString& initial);
void show_error(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_info(QWidget* parent, const QString& title, const QString& text);
// The box of `kind`: its icon says information, warning or error.
void show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text);
// The kind of each message in shown_messages() order (questions count as information).
QList<MessageKind> shown_kinds();
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);
// A box of `kind` with two buttons: true when the user takes `accept` (scripted by set_next_answer).
bool ask_choice(QWidget* parent, MessageKind kind, const QString& title, const QString& text, const QString& accept,
                const QString& reject);

// Message boxes and questions as "title\ntext", in the order they were (or would have been) shown.
QString last_message();
QStringList shown_messages();
void clear_shown_messages();
// In test mode no dialog opens: unscripted questions are answered "no"/cancel.
void set_test_mode(bool on);
bool in_test_mode();

}  // namespace tav::dialogs
