/*
 * Fails each hand-off through its task, so the exception surfaces on await.
 */
#include "platform/unsupported/no_file_handoff.h"

namespace vantor {

QCoro::Task<FileHandoffResult> NoFileHandoff::handOff(QString) {
  throw FileHandoffException(QStringLiteral("这个平台还不能导出文件；可以用「复制日志」。"));
  // Never reached, but it makes the function a coroutine; without it the throw would leave the
  // call itself.
  co_return FileHandoffShared{};
}

}  // namespace vantor
