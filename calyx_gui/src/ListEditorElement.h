#pragma once

// Checks of single list or parameter values typed by the user, shared by the
// list editor and the parameter editor. Not part of the public interface.

#include <calyx/ListEditor.h>

#include <QString>
#include <QStringList>
#include <QValidator>

#include <cstdint>
#include <limits>

class QLineEdit;

namespace Calyx::Internal {

/// Type and restrictions that one element (or one scalar value) must meet.
struct ListEditorRules
{
  ListEditor::Type type = ListEditor::Type::String;
  std::int64_t min_int = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_int = std::numeric_limits<std::int64_t>::max();
  double min_float = -std::numeric_limits<double>::infinity();
  double max_float = std::numeric_limits<double>::infinity();
  QStringList valid_strings;

  /// Empty when `text` is acceptable, else a short reason for the user.
  QString check(const QString& text) const;

  /// Whole-token conversions: white space around the number and one leading
  /// '+' are allowed, nothing else. Floats must be finite.
  static bool parseInt(const QString& text, std::int64_t& value);
  static bool parseFloat(const QString& text, double& value);
  /// Shortest text that reads back as the same double.
  static QString formatFloat(double value);
};

/// Line-edit validator for `ListEditorRules`: characters that can never be
/// part of an acceptable value are refused as they are typed; an incomplete
/// or out-of-range value is kept (so the user can go on typing) but is not
/// acceptable, so Return does not commit it.
class ListEditorValidator : public QValidator
{
public:
  ListEditorValidator(ListEditorRules rules, QObject* parent);
  State validate(QString& input, int& pos) const override;

private:
  ListEditorRules rules_;
};

/// Gives `field` a validator for `rules` and shows, while the user types,
/// a tinted background and a tooltip with the reason when its text is refused.
void listEditorGuardField(QLineEdit* field, const ListEditorRules& rules);

/// Human-readable description of the restrictions ("1 to 8", "one of: a, b"),
/// empty when there are none.
QString listEditorDescribeRules(const ListEditorRules& rules);

} // namespace Calyx::Internal
