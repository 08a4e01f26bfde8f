#include "bridge/PageNumber.h"

#include <cmath>

std::optional<int> pageWholeNumber(const QVariant& value, int min, int max)
{
  if (value.userType() == QMetaType::Bool)
    return std::nullopt;
  bool ok = false;
  const double number = value.toDouble(&ok);
  // Compared as doubles, so that nothing out of range is ever converted (NaN fails every test).
  if (!ok || !(number >= double(min) && number <= double(max)) || std::trunc(number) != number)
    return std::nullopt;
  return int(number);
}
