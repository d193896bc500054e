/*
 * Turns the code of a failed installation or download into a Chinese sentence for the user. Codes
 * are compared exactly, and one that matches nothing gets a general sentence, so no failure is
 * left without a text. The folder goes only into sentences that hold %1; for other reasons it is
 * ignored.
 */
#include "core/update/update_center.h"

// The update center's texts for the user.

namespace vantor {

QString UpdateTexts::forInstallFailure(const QString& reason, const QString& folder) {
  if (reason == u"signatureMismatch") return QStringLiteral("安装包的签名和当前的岫珀不一致，已停止安装");
  if (reason == u"packageMismatch") return QStringLiteral("安装包不是岫珀，已停止安装");
  if (reason == u"notNewer") return QStringLiteral("安装包的版本不比当前新，已停止安装");
  if (reason == u"invalidPackage") return QStringLiteral("安装包已损坏，请重试");
  if (reason == u"launchFailed") return QStringLiteral("没能启动安装程序，请稍后再试");
  if (reason == u"unzipMissing") return QStringLiteral("缺少解压工具 unzip，没能安装更新，请先安装 unzip 后重试");
  if (reason == u"leftoverFiles") {
    return QStringLiteral("上次没有完成的更新在 %1 留下了文件，所以没能安装新版本。请检查并移走这个文件夹后重试，或到官网下载新版本")
        .arg(folder);
  }
  // Here the folder argument names the leftovers themselves, while for leftoverFiles it is the
  // place that holds them.
  if (reason == u"leftovers") {
    return QStringLiteral("上次没有完成的更新留下了 %1，所以没能安装新版本。请检查并移走它们后重试，或到官网下载新版本")
        .arg(folder);
  }
  if (reason == u"unsafeFolder") {
    return QStringLiteral("为了安全，已停用应用内更新：别的账户可能改动文件夹 %1。请让它只归你所有、只有你能写入，或到官网下载新版本。")
        .arg(folder);
  }
  if (reason == u"undone") return undone();
  // The folder is where the original files were left, so the user can still find them.
  if (reason == u"rollbackFailed") {
    return QStringLiteral("新版本没能装好，原来的文件也没能全部换回，留在了 %1。请到官网下载完整的新版本").arg(folder);
  }
  // This text and the next promise that no file was changed, so their reasons fit only a stop
  // before the first replacement.
  if (reason == u"appStillRunning") return QStringLiteral("岫珀没能及时退出，新版本没有装上，文件都没有改动，请稍后再试");
  if (reason == u"coreStillRunning") return QStringLiteral("内核一直没有退出，新版本没有装上，文件都没有改动，请稍后再试");
  if (reason == u"lockFailed") {
    return QStringLiteral("程序文件夹 %1 加不了文件锁（常见于网络文件夹），所以没能安装新版本。请把岫珀放到本机磁盘上再试，或到官网下载新版本")
        .arg(folder);
  }
  if (reason == u"unsupported") return QStringLiteral("这台设备不能在岫珀里直接更新，请到官网下载新版本");
  return QStringLiteral("系统没能完成安装，请稍后再试");
}

QString UpdateTexts::withdrawn() { return QStringLiteral("这个版本已经撤下，请稍后再检查更新"); }
QString UpdateTexts::undone() { return QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试"); }
QString UpdateTexts::installCancelled() { return QStringLiteral("已取消更新"); }
QString UpdateTexts::permissionRefused() { return QStringLiteral("没有允许岫珀安装应用，更新已暂停"); }

// Kinds other than these two get the advice to check the network.
QString UpdateTexts::downloadFailed(const QString& kindName) {
  if (kindName == u"corrupt") return QStringLiteral("下载的文件不完整，请重试");
  if (kindName == u"diskFull") return QStringLiteral("存储空间不足，没能下载新版本");
  return QStringLiteral("下载没有完成，请检查网络后重试");
}

}  // namespace vantor
