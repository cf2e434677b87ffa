#pragma once

// Editing of single values typed by the user (a parameter value or one list
// element): the rules a value must meet, the guarded field and the choice
// list that edit it, and the text conversions between the core and Qt.
// Shared by the parameter editor and the list editor; not part of the public
// interface.

#include <calyx/ListEditor.h>
#include <calyx/String.h>

#include <QString>
#include <QStringList>
#include <QValidator>

#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

class QLineEdit;
class QWidget;

namespace Calyx::Internal {

/// A core text (UTF-8) as a Qt string.
inline QString toQString(std::string_view text)
{
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
/// A Qt string as a core text (UTF-8).
inline String toCalyxString(const QString& text)
{
  return String(text.toStdString());
}

/// Type and restrictions that one element (or one scalar value) must meet.
struct ValueRules
{
  ListEditor::Type type = ListEditor::Type::String;
  std::int64_t min_int = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_int = std::numeric_limits<std::int64_t>::max();
  double min_float = -std::numeric_limits<double>::infinity();
  double max_float = std::numeric_limits<double>::infinity();
  QStringList valid_strings;

  /// Empty when `text` is acceptable, else a short reason for the user.
  QString check(const QString& text) const;

  /// Whole-token conversions by the core (`String::tryToInt`,
  /// `String::tryToDouble`): white space around the number and one leading
  /// sign are allowed, nothing else. Integers cover the 64-bit range; floats
  /// must be finite, and a negative zero ("-0", "-0.0") reads as 0.
  static bool toInt(const QString& text, std::int64_t& value);
  static bool toFloat(const QString& text, double& value);
  /// Shortest text that reads back as the same double.
  static QString formatFloat(double value);
};

/// Line-edit validator for `ValueRules`. Whatever the user types is kept as
/// typed (a character that does not fit is never dropped, which could turn
/// the text into another number); a text the rules refuse is merely not
/// acceptable, so Return does not commit it. Only line breaks never enter.
class ValueValidator : public QValidator
{
public:
  ValueValidator(ValueRules rules, QObject* parent);
  State validate(QString& input, int& pos) const override;

private:
  ValueRules rules_;
};

/// Called as the user edits a guarded field: the text and why it is
/// refused (empty when it is acceptable, or when the field is empty).
using RefusalReport = std::function<void(const QString& text, const QString& reason)>;

/// Gives `field` a validator for `rules` and shows, while the user types,
/// a tinted background and a tooltip with the reason when its text is refused;
/// `report`, if given, hears of every edit by the user.
void makeGuardedField(QLineEdit* field, const ValueRules& rules, RefusalReport report = {});

/// The editor of one value under `rules`, a child of `parent`: a choice list
/// when the rules name the valid strings, else a guarded line edit.
QWidget* createValueEditor(QWidget* parent, const ValueRules& rules, RefusalReport report = {});

/// Human-readable description of the restrictions ("1 to 8", "one of: a, b"),
/// empty when there are none.
QString describeRules(const ValueRules& rules);

} // namespace Calyx::Internal
