#!/bin/sh
# Vantor portable update: replaces the program folder's items with those of a
# verified zip package while keeping every replaced item until the swap is
# done. Started by the program with VANTOR_UPDATE_* set; it reports through
# portable-update.started, portable-update.result and portable-update.log in
# the work folder, and its exit code (0 ok, 2 still running, 3 bad arguments
# or no hand-shake, 4 unpack, 5 rolled back, 9 unexpected).
# shellcheck disable=SC2317  # the trap handlers are called indirectly
set -u
umask 077

AppPid=${VANTOR_UPDATE_PID:-0}
AppDir=${VANTOR_UPDATE_APPDIR:-}
ExeName=${VANTOR_UPDATE_EXE:-vantor}
Zip=${VANTOR_UPDATE_ZIP:-}
WorkDir=${VANTOR_UPDATE_WORKDIR:-${TMPDIR:-/tmp}}
Label=${VANTOR_UPDATE_LABEL:-}
WaitSeconds=60
NewExe=vantor

LogFile=$WorkDir/portable-update.log
ResultFile=$WorkDir/portable-update.result
StartedFile=$WorkDir/portable-update.started
LockFile=$WorkDir/portable-update.lock
Stamp=$(date '+%Y%m%d%H%M%S')
Newline='
'
Staging=
Backup=
Handshake=0
Launched=0
Finished=0
Stopped=0
LastError=

log() {
  printf '%s %s\r\n' "$(date '+%Y-%m-%d %H:%M:%S.%3N')" "$1" >>"$LogFile" 2>/dev/null || :
}

# Writes $2 to a new file beside $1, never through a link, and renames it
# into place: whoever sees $1 (the program waits on these files) sees all of it.
publish() {
  tmp=$1.$$.new
  rm -f -- "$tmp" || return 1
  if (set -C && printf '%s' "$2" >"$tmp") && mv -T -f -- "$tmp" "$1"; then return 0; fi
  rm -f -- "$tmp"
  return 1
}

# One line, no line end.
result() {
  log "result: $1"
  publish "$ResultFile" "$1" 2>/dev/null || :
  Finished=1
}

# Six tries 500 ms apart; the last error is left in LastError.
move() {
  tries=0
  while :; do
    if LastError=$(mv -T -f -- "$1" "$2" 2>&1); then return 0; fi
    LastError=$(printf '%s' "$LastError" | tail -n 1)
    [ -n "$LastError" ] || LastError="mv failed"
    tries=$((tries + 1))
    [ "$tries" -lt 6 ] || return 1
    sleep 0.5
  done
}

# Six tries 500 ms apart; reports, never fails the script.
remove() {
  tries=0
  while [ -e "$1" ] || [ -L "$1" ]; do
    rm -rf -- "$1" 2>/dev/null
    [ -e "$1" ] || [ -L "$1" ] || return 0
    tries=$((tries + 1))
    [ "$tries" -lt 6 ] || return 1
    sleep 0.5
  done
  return 0
}

drop_staging() {
  [ -n "$Staging" ] || return 0
  remove "$Staging" || log "could not delete staging $Staging"
}

# In the program folder, in a session of its own, without our lock or variables.
launch() {
  if [ -f "$1" ] && [ -x "$1" ] &&
    (cd "$AppDir" &&
      unset VANTOR_UPDATE_PID VANTOR_UPDATE_APPDIR VANTOR_UPDATE_EXE VANTOR_UPDATE_ZIP \
        VANTOR_UPDATE_WORKDIR VANTOR_UPDATE_LABEL VANTOR_UPDATE_SCRIPT &&
      exec setsid -f "$1" </dev/null >/dev/null 2>&1 9>&-); then
    log "started $1"
  else
    log "could not start $1: not a program that can be started"
  fi
  Launched=1
}

finish() {
  code=$1
  if [ "$Finished" -eq 0 ]; then
    log "unexpected error: the script stopped (status $code)"
    drop_staging
    result "aborted unexpected: the script stopped (status $code)"
    # Stopped by a signal, the program that sent it is still running.
    [ "$Handshake" -eq 1 ] && [ "$Launched" -eq 0 ] && [ "$Stopped" -eq 0 ] && launch "$AppDir/$ExeName"
    code=9
  fi
  trap - EXIT
  exit "$code"
}
trap 'finish $?' EXIT
trap 'Stopped=1; exit 143' TERM
trap 'Stopped=1; exit 130' INT
trap 'Stopped=1; exit 129' HUP

# Kernels started from this folder, by file: -ef of the test builtin (dash and
# bash have it) spares a process per entry.
# shellcheck disable=SC3013
running_from_app() {
  found=
  for entry in /proc/[0-9]*; do
    if [ "$entry/exe" -ef "$AppDir/vantor-core" ] || [ "$entry/exe" -ef "$AppDir/orvo-core" ]; then
      found="$found${found:+,}${entry#/proc/}"
    fi
  done
  printf '%s' "$found"
}

# 1. Arguments, before anything that could make the program quit.
log "---- portable update $Label (script pid $$, app pid $AppPid)"
log "app dir: $AppDir | zip: $Zip"
case $AppPid in '' | *[!0-9]*) AppPid=0 ;; esac
if [ "$AppPid" -le 0 ] || [ -z "$AppDir" ] || [ -z "$Zip" ] || [ ! -f "$Zip" ] ||
  [ ! -f "$AppDir/$ExeName" ]; then
  result "aborted bad-arguments"
  exit 3
fi
AppDir=$(cd "$AppDir" 2>/dev/null && pwd -P) || {
  result "aborted bad-arguments"
  exit 3
}

# One swap at a time; the lock is held until this script ends.
if ! exec 9>>"$LockFile" || ! flock -n 9; then
  log "another portable update is running; this one changes nothing"
  Finished=1
  exit 3
fi

# 2. Unpack beside the old files while the program still runs.
for entry in "$AppDir"/.vantor-update-*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=${entry##*/}
  case $name in
    .vantor-update-new-*)
      remove "$entry"
      log "removed stale staging $name"
      ;;
    *) log "left alone (an interrupted earlier update kept its old files there): $name" ;;
  esac
done
unpack_failed() {
  log "unpack failed: $1"
  drop_staging
  result "aborted unpack: $1"
  exit 4
}
Staging=$AppDir/.vantor-update-new-$Stamp
mkdir -m 700 -- "$Staging" 2>/dev/null || unpack_failed "cannot create $Staging"
# unzip keeps the files' modes and refuses names that leave the folder;
# status 1 is a warning with every file extracted.
output=$(unzip -qq -o "$Zip" -d "$Staging" 2>&1)
status=$?
if [ "$status" -gt 1 ]; then
  unpack_failed "unzip: $(printf '%s' "$output" | tail -n 1) (status $status)"
fi
if [ -f "$Staging/$NewExe" ]; then
  Root=$Staging
else
  Root=
  for entry in "$Staging"/* "$Staging"/.[!.]* "$Staging"/..?*; do
    [ -d "$entry" ] && [ ! -L "$entry" ] && [ -f "$entry/$NewExe" ] || continue
    [ -z "$Root" ] || unpack_failed "no $NewExe in the package"
    Root=$entry
  done
  [ -n "$Root" ] || unpack_failed "no $NewExe in the package"
fi
count=0
for entry in "$Root"/* "$Root"/.[!.]* "$Root"/..?*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  case $entry in *"$Newline"*) unpack_failed "a name with a line break in the package" ;; esac
  count=$((count + 1))
done
log "unpacked $count top-level items from $Root"

# 3. Hand-shake: from here on the program quits because of this script.
if ! message=$(publish "$StartedFile" "$$" 2>&1); then
  log "cannot write the handshake file: $message"
  drop_staging
  result "aborted no-handshake"
  exit 3
fi
Handshake=1

# 4. Wait for the program, then for kernels started from its folder.
deadline=$(($(date +%s) + WaitSeconds))
while [ -d "/proc/$AppPid" ]; do
  # shellcheck disable=SC3013
  if ! [ "/proc/$AppPid/exe" -ef "$AppDir/$ExeName" ]; then
    exe=$(readlink "/proc/$AppPid/exe" 2>/dev/null) || break
    log "pid $AppPid is now $exe: the app has already exited"
    break
  fi
  if [ "$(date +%s)" -ge "$deadline" ]; then
    log "the app did not exit within $WaitSeconds s; nothing changed"
    drop_staging
    result "aborted app-still-running"
    Launched=1
    exit 2
  fi
  sleep 0.25
done
log "app exited"
cores=$(running_from_app)
while [ -n "$cores" ] && [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 0.3
  cores=$(running_from_app)
done
if [ -n "$cores" ]; then
  log "core still running from this folder after the app exited, stopping pid $cores"
  # shellcheck disable=SC2046  # one word per id
  kill -9 $(printf '%s' "$cores" | tr ',' ' ') 2>/dev/null
  sleep 2
  if [ -n "$(running_from_app)" ]; then
    drop_staging
    result "aborted core-still-running"
    launch "$AppDir/$ExeName"
    exit 2
  fi
fi

# 5. Swap item by item, each replaced item kept in the backup folder.
Backup=$AppDir/.vantor-update-old-$Stamp
Steps=
swapped=
failed=0
last=
if ! LastError=$(mkdir -m 700 -- "$Backup" 2>&1); then
  failed=1
  LastError=$(printf '%s' "$LastError" | tail -n 1)
fi
if [ "$failed" -eq 0 ]; then
  for entry in "$Root"/* "$Root"/.[!.]* "$Root"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    last=$name
    old=0
    if [ -e "$AppDir/$name" ] || [ -L "$AppDir/$name" ]; then
      if ! move "$AppDir/$name" "$Backup/$name"; then
        failed=1
        break
      fi
      old=1
    fi
    Steps="${old}0$name$Newline$Steps"
    if ! move "$entry" "$AppDir/$name"; then
      failed=1
      break
    fi
    Steps="${old}1$name${Steps#"${old}0$name"}"
    swapped="$swapped${swapped:+, }$name"
  done
fi
if [ "$failed" -eq 1 ]; then
  message=$LastError
  log "swap failed at $last: $message -> rolling back"
  undone=1
  # Newest step first: a moved-in item goes back, then its backup returns.
  while IFS= read -r step; do
    [ -n "$step" ] || continue
    name=${step#??}
    case $step in
      ?1*)
        move "$AppDir/$name" "$Root/$name" || {
          log "ROLLBACK STEP FAILED for $name: $LastError"
          undone=0
          continue
        }
        ;;
    esac
    case $step in
      1?*)
        move "$Backup/$name" "$AppDir/$name" || {
          log "ROLLBACK STEP FAILED for $name: $LastError"
          undone=0
        }
        ;;
    esac
  done <<EOF
$Steps
EOF
  drop_staging
  if [ "$undone" -eq 1 ]; then
    remove "$Backup" || log "could not delete backup $Backup"
    result "rolledback $message"
  else
    log "old files kept in $Backup"
    result "rollback-failed $message"
  fi
  launch "$AppDir/$ExeName"
  exit 5
fi

# 6. Done.
log "swapped $count items: $swapped"
remove "$Backup" || log "could not delete backup $Backup"
drop_staging
result "ok"
launch "$AppDir/$NewExe"
exit 0
