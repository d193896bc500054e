/*
 * Turns exceptions into short text for logs: two functions name the failure's type and a third
 * gives its message. The exception_ptr versions rethrow the stored exception and let the catch
 * clauses sort it; the naming one then hands a std::exception on to the reference version.
 */
#include "core/diag/failure_kind.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/model/http_transport_exception.h"
#include "core/model/vantor_failure.h"

namespace vantor {

namespace {

QString demangledName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so the deleter must be std::free; when it fails,
  // the raw type name is used instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  QString full = QString::fromUtf8(status == 0 && name ? name.get() : type.name());
  // Template arguments may hold "::" too; cut only the scope of the type itself.
  const qsizetype angle = full.indexOf(u'<');
  // For "a::Box<b::Item>" the search starts at the "<" and runs back to the first "::", which
  // leaves "Box<b::Item>".
  const qsizetype scope = full.lastIndexOf(QStringLiteral("::"), angle < 0 ? -1 : angle);
  return scope < 0 ? full : full.mid(scope + 2);
}

}  // namespace

QString failureKindName(const std::exception& failure) {
  if (const auto* vantor = dynamic_cast<const VantorFailure*>(&failure)) return vantor->typeName();
  return demangledName(typeid(failure));
}

QString failureKindName(const std::exception_ptr& failure) {
  if (!failure) return QStringLiteral("unknown");
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return failureKindName(e);
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

QString failureText(const std::exception_ptr& failure) {
  if (!failure) return QStringLiteral("unknown");
  try {
    std::rethrow_exception(failure);
  } catch (const HttpTransportException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

}  // namespace vantor
