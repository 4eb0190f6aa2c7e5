#pragma once
// Dialog wrappers that tests can script: the next answer is taken instead of showing a dialog.
#include <QString>
#include <QWidget>
#include <optional>

namespace tav::dialogs {

void set_next_folder(std::optional<QString> folder);  // nullopt = user cancels
void set_next_answer(bool yes);

QString pick_folder(QWidget* parent, const QString& title, const QString& start);
void show_error(QWidget* parent, const QString& title, const QString& text);
void show_info(QWidget* parent, const QString& title, const QString& text);
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

// Texts of the message boxes that were "shown" while a scripted answer was pending or in tests.
QString last_message();
void set_test_mode(bool on);

}  // namespace tav::dialogs
