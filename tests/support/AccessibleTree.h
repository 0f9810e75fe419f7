#pragma once

// Reads a window as a screen reader would, through the framework's accessibility interfaces, in-process.

#include <QAccessible>
#include <QStringList>
#include <QWidget>

// The controls under `root` that a screen reader could only call by their kind: every visible button, text field
// or check box with an empty name, as "<role> <object name>".
inline QStringList unnamedControls(QWidget *root)
{
    QStringList found;
    const auto walk = [&found](QAccessibleInterface *node, const auto &self) -> void {
        if (!node || node->state().invisible)
            return;
        switch (node->role()) {
        case QAccessible::Button:
        case QAccessible::EditableText:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
            if (node->text(QAccessible::Name).trimmed().isEmpty()) {
                found << QStringLiteral("%1 %2")
                             .arg(int(node->role()))
                             .arg(node->object() ? node->object()->objectName() : QString());
            }
            break;
        default:
            break;
        }
        for (int i = 0; i < node->childCount(); ++i)
            self(node->child(i), self);
    };
    walk(QAccessible::queryAccessibleInterface(root), walk);
    return found;
}

// The name a screen reader reads for `widget`.
inline QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QString();
}

inline QAccessible::Role accessibleRole(QWidget *widget)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->role() : QAccessible::NoRole;
}
