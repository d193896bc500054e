#!/bin/sh
# Vantor portable update: replaces the program folder's items with those of a
# verified zip package while keeping every replaced item until the swap is
# done. Started by the program with VANTOR_UPDATE_* set; it reports through
# portable-update.started, portable-update.result and portable-update.log in
# the work folder, and its exit code (0 ok, 2 still running, 3 bad arguments
# or no hand-shake, 4 unpack, 5 rolled back, 9 unexpected).
# With --repair it only puts back what an update stopped midway left in the
# program folder (the program runs this at start), and starts nothing.
# shellcheck disable=SC2317  # the trap handlers are called indirectly
set -u
umask 077

Mode=swap
[ "${1:-}" = --repair ] && Mode=repair
AppPid=${VANTOR_UPDATE_PID:-0}
AppDir=${VANTOR_UPDATE_APPDIR:-}
ExeName=${VANTOR_UPDATE_EXE:-vantor}
Zip=${VANTOR_UPDATE_ZIP:-}
WorkDir=${VANTOR_UPDATE_WORKDIR:-}
[ -n "$WorkDir" ] || [ "$Mode" = repair ] || WorkDir=${TMPDIR:-/tmp}
Label=${VANTOR_UPDATE_LABEL:-}
WaitSeconds=60
NewExe=vantor

LogFile=
ResultFile=$WorkDir/portable-update.result
StartedFile=$WorkDir/portable-update.started
LockFile=$WorkDir/portable-update.lock
Stamp=$(date '+%Y%m%d%H%M%S')
Newline='
'
Staging=
Backup=
# before: until the hand-shake, the program runs on; handed: it is quitting;
# swapping: items move, the backup folder holds the old ones; swapped: the
# new build is whole in place.
Phase=before
Launched=0
Finished=0
LastError=
Restored=

# A link, a named pipe or another non-file planted at one of our names in the
# work folder is removed; dd then opens the name itself (O_NOFOLLOW), never
# waiting on a pipe (O_NONBLOCK), so nothing is written or made elsewhere.
clear_name() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ]; }; then rm -f -- "$1" 2>/dev/null; fi
}
append_to() {
  dd of="$1" oflag=append,nofollow,nonblock conv=notrunc status=none 2>/dev/null
}
if [ -n "$WorkDir" ]; then
  LogFile=$WorkDir/portable-update.log
  clear_name "$LogFile"
fi

log() {
  [ -n "$LogFile" ] || return 0
  printf '%s %s\r\n' "$(date '+%Y-%m-%d %H:%M:%S.%3N')" "$1" | append_to "$LogFile" || :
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

# Tests end the script at a named step: it stops itself there, so the test
# can send its signal before the step runs. Never set by the program.
checkpoint() {
  [ "${VANTOR_UPDATE_TEST_STOP:-}" = "$1" ] && kill -STOP $$
  return 0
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

present() { [ -e "$1" ] || [ -L "$1" ]; }
real_dir() { [ -d "$1" ] && [ ! -L "$1" ]; }

drop_staging() {
  [ -n "$Staging" ] || return 0
  remove "$Staging" || log "could not delete staging $Staging"
}

# In the program folder, in a session of its own, without our lock or variables.
launch() {
  if [ -f "$1" ] && [ -x "$1" ] &&
    (cd "$AppDir" &&
      unset VANTOR_UPDATE_PID VANTOR_UPDATE_APPDIR VANTOR_UPDATE_EXE VANTOR_UPDATE_ZIP \
        VANTOR_UPDATE_WORKDIR VANTOR_UPDATE_LABEL VANTOR_UPDATE_SCRIPT VANTOR_UPDATE_TEST_STOP &&
      exec setsid -f "$1" </dev/null >/dev/null 2>&1 9>&-); then
    log "started $1"
  else
    log "could not start $1: not a program that can be started"
  fi
  Launched=1
}

# The program still runs from its file (after a rollback, the old file).
# shellcheck disable=SC3013
app_running() {
  [ "$AppPid" -gt 0 ] && [ -d "/proc/$AppPid" ] && [ "/proc/$AppPid/exe" -ef "$AppDir/$ExeName" ]
}

# Moves the program folder's item $2 into the drop folder of backup $1.
set_aside() {
  [ -d "$1/.vantor-update-drop" ] || mkdir -m 700 -- "$1/.vantor-update-drop" 2>/dev/null
  remove "$1/.vantor-update-drop/$2"
  move "$AppDir/$2" "$1/.vantor-update-drop/$2"
}

# Puts the program folder back as it was before the swap that kept backup
# folder $1: the items the package added go, each kept item returns (a file
# over a file by one rename, so `vantor` is never missing), then the backup
# goes. Any stop leaves a state this can start from again. The names put
# back are left in Restored; fails when one could not be.
restore_from() {
  rk=$1
  Restored=
  rbroken=0
  if [ -f "$rk/.vantor-update-plan" ] && [ ! -L "$rk/.vantor-update-plan" ]; then
    while IFS= read -r rline || [ -n "$rline" ]; do
      case $rline in
        0?*)
          rname=${rline#0}
          present "$AppDir/$rname" || continue
          set_aside "$rk" "$rname" || {
            log "ROLLBACK STEP FAILED for $rname: $LastError"
            rbroken=1
          }
          ;;
      esac
    done <"$rk/.vantor-update-plan"
  fi
  for rentry in "$rk"/* "$rk"/.[!.]* "$rk"/..?*; do
    present "$rentry" || continue
    rname=${rentry##*/}
    case $rname in .vantor-update-*) continue ;; esac
    rtarget=$AppDir/$rname
    # shellcheck disable=SC3013
    if [ -f "$rentry" ] && [ ! -L "$rentry" ] && [ ! -L "$rtarget" ] && [ "$rentry" -ef "$rtarget" ]; then
      # The kept link of a file that was never replaced.
      rm -f -- "$rentry"
    elif present "$rtarget" && { real_dir "$rtarget" || real_dir "$rentry"; }; then
      set_aside "$rk" "$rname" && move "$rentry" "$rtarget"
    else
      move "$rentry" "$rtarget"
    fi || {
      log "ROLLBACK STEP FAILED for $rname: $LastError"
      rbroken=1
      continue
    }
    Restored="$Restored${Restored:+, }$rname"
  done
  [ "$rbroken" -eq 0 ] || return 1
  remove "$rk" || log "could not delete backup $rk"
  return 0
}

# What earlier runs left in the program folder: their staging folders go,
# the old files an interrupted swap kept come back, the backup of a swap
# that finished goes.
repair_leftovers() {
  for entry in "$AppDir"/.vantor-update-*; do
    present "$entry" || continue
    name=${entry##*/}
    case $name in
      .vantor-update-new-*)
        remove "$entry"
        log "removed stale staging $name"
        ;;
      .vantor-update-old-*)
        if restore_from "$entry"; then
          log "put back what an interrupted update kept in $name: ${Restored:-nothing to put back}"
        else
          log "could not put back everything an interrupted update kept in $name; the rest stays there"
        fi
        ;;
      .vantor-update-done-*)
        remove "$entry" || log "could not delete backup $entry"
        log "removed the backup of a finished update: $name"
        ;;
      *) log "left alone: $name" ;;
    esac
  done
}

# Every item is back (or kept in the backup), and the old build starts.
rollback() {
  undone=1
  if [ -n "$Backup" ] && present "$Backup"; then
    restore_from "$Backup" || undone=0
  fi
  drop_staging
  if [ "$undone" -eq 1 ]; then
    result "rolledback $1"
  else
    log "old files kept in $Backup"
    result "rollback-failed $1"
  fi
  if app_running; then
    log "the app is still running; nothing started"
    Launched=1
  else
    launch "$AppDir/$ExeName"
  fi
  exit 5
}

finish() {
  code=$1
  trap - EXIT
  if [ "$Finished" -eq 0 ]; then
    log "unexpected error: the script stopped (status $code)"
    case $Phase in
      swapping) rollback "the script stopped (status $code)" ;;
      swapped)
        drop_staging
        result "ok"
        launch "$AppDir/$NewExe"
        exit 0
        ;;
    esac
    drop_staging
    result "aborted unexpected: the script stopped (status $code)"
    # Before the hand-shake the program runs on; after it, it is quitting.
    [ "$Phase" = handed ] && [ "$Launched" -eq 0 ] && launch "$AppDir/$ExeName"
    code=9
  fi
  exit "$code"
}

# From the hand-shake on the program is quitting: a stop puts the old build
# back and starts it; once the new build is whole the swap just finishes.
on_signal() {
  case $Phase in
    before) exit "$2" ;;
    swapped) return 0 ;;
  esac
  trap : TERM INT HUP
  log "stopped by $1 -> rolling back"
  rollback "stopped by $1"
}
trap 'finish $?' EXIT
trap 'on_signal TERM 143' TERM
trap 'on_signal INT 130' INT
trap 'on_signal HUP 129' HUP

# One swap (or repair) at a time; the lock is held until this script ends. It
# is made without following a link and must be the file at its name.
# shellcheck disable=SC3013
take_lock() {
  clear_name "$LockFile"
  : | append_to "$LockFile" || return 1
  [ -f "$LockFile" ] && [ ! -L "$LockFile" ] || return 1
  command exec 9<"$LockFile" 2>/dev/null || return 1
  [ "/proc/$$/fd/9" -ef "$LockFile" ] || return 1
  flock -n 9
}

if [ "$Mode" = repair ]; then
  Finished=1
  [ -n "$AppDir" ] && AppDir=$(cd "$AppDir" 2>/dev/null && pwd -P) || exit 3
  if [ -n "$WorkDir" ] && ! take_lock; then
    log "a portable update is running; what it keeps in $AppDir is left to it"
    exit 0
  fi
  repair_leftovers
  exit 0
fi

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

if ! take_lock; then
  log "another portable update is running; this one changes nothing"
  Finished=1
  exit 3
fi

# 2. Unpack beside the old files while the program still runs.
repair_leftovers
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
    if ! real_dir "$entry" || [ ! -f "$entry/$NewExe" ]; then continue; fi
    [ -z "$Root" ] || unpack_failed "no $NewExe in the package"
    Root=$entry
  done
  [ -n "$Root" ] || unpack_failed "no $NewExe in the package"
fi
# The plan: one line per item, "1" when the folder holds an old one to keep.
count=0
names=
Plan=
for entry in "$Root"/* "$Root"/.[!.]* "$Root"/..?*; do
  present "$entry" || continue
  name=${entry##*/}
  case $entry in *"$Newline"*) unpack_failed "a name with a line break in the package" ;; esac
  case $name in .vantor-update-*) unpack_failed "a name the update uses itself in the package: $name" ;; esac
  count=$((count + 1))
  names="$names${names:+, }$name"
  if present "$AppDir/$name"; then Plan="${Plan}1$name$Newline"; else Plan="${Plan}0$name$Newline"; fi
done
log "unpacked $count top-level items from $Root"

# 3. Hand-shake: from here on the program quits because of this script.
if ! message=$(publish "$StartedFile" "$$" 2>&1); then
  log "cannot write the handshake file: $message"
  drop_staging
  result "aborted no-handshake"
  exit 3
fi
Phase=handed
checkpoint waiting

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

# 5. Swap item by item, each replaced item kept in the backup folder beside
# the plan (on the disk before the first move), `vantor` last: its old file
# is kept by a second link and the new one renamed over it, so it is never
# missing. Renaming the backup folder to "done" is the point of no return.
fail_swap() {
  log "swap failed at $1: $LastError -> rolling back"
  rollback "$LastError"
}
Backup=$AppDir/.vantor-update-old-$Stamp
if ! LastError=$(mkdir -m 700 -- "$Backup" 2>&1); then
  LastError=$(printf '%s' "$LastError" | tail -n 1)
  Backup=
  fail_swap "the backup folder"
fi
Phase=swapping
plan=$Backup/.vantor-update-plan
if ! LastError=$( (set -C && printf '%s' "$Plan" >"$plan.new") 2>&1 && sync -- "$plan.new" 2>&1 &&
  mv -T -- "$plan.new" "$plan" 2>&1 && sync -- "$Backup" 2>&1); then
  LastError=$(printf '%s' "$LastError" | tail -n 1)
  fail_swap "the plan"
fi
for entry in "$Root"/* "$Root"/.[!.]* "$Root"/..?*; do
  present "$entry" || continue
  name=${entry##*/}
  [ "$name" != "$NewExe" ] || continue
  if present "$AppDir/$name"; then
    checkpoint "keep $name"
    move "$AppDir/$name" "$Backup/$name" || fail_swap "$name"
  fi
  checkpoint "place $name"
  move "$entry" "$AppDir/$name" || fail_swap "$name"
done
if present "$AppDir/$NewExe"; then
  checkpoint "keep $NewExe"
  if ! LastError=$(ln -- "$AppDir/$NewExe" "$Backup/$NewExe" 2>&1) &&
    ! LastError=$(cp -p -- "$AppDir/$NewExe" "$Backup/$NewExe" 2>&1); then
    LastError=$(printf '%s' "$LastError" | tail -n 1)
    fail_swap "$NewExe"
  fi
fi
checkpoint "place $NewExe"
move "$Root/$NewExe" "$AppDir/$NewExe" || fail_swap "$NewExe"
checkpoint commit
Done=$AppDir/.vantor-update-done-$Stamp
move "$Backup" "$Done" || fail_swap "the backup folder"
Phase=swapped
checkpoint clean

# 6. Done.
log "swapped $count items: $names"
remove "$Done" || log "could not delete backup $Done"
drop_staging
result "ok"
launch "$AppDir/$NewExe"
exit 0
