#!/bin/sh
# Vantor portable update: replaces the program folder's items with those of a
# verified zip package while keeping every replaced item until the swap is
# done. Started by the program with VANTOR_UPDATE_* set; it reports through
# portable-update.started, portable-update.result and portable-update.log in
# the work folder, and its exit code (0 ok, 2 still running, 3 bad arguments,
# no hand-shake, a program folder not as the client judged it or an earlier
# update left unrepaired, 4 unpack, 5 rolled back, 9 unexpected).
# With --repair it only settles what an update stopped midway left in the
# program folder (the program runs this at start), and starts nothing.
# shellcheck disable=SC2317  # the trap handlers are called indirectly
set -u
# What this script makes is the user's alone; what it starts gets the user's mask back.
UserUmask=$(umask)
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
# The program folder and the folders above it as the client judged them (see judged_folders).
Folders=${VANTOR_UPDATE_FOLDERS:-}
WaitSeconds=60
NewExe=vantor

LogFile=
ResultFile=$WorkDir/portable-update.result
StartedFile=$WorkDir/portable-update.started
Stamp=$(date '+%Y%m%d%H%M%S')
Newline='
'
Return=$(printf '\r')
Staging=
Root=
Backup=
Done=
# before: until the hand-shake, the program runs on; handing: the hand-shake
# file is being written; handed: the program quits because of this script;
# placing: `vantor`, the last item, is being renamed into place.
Phase=before
Finished=0
LastError=
Restored=
count=0
names=
# Moves try six times 500 ms apart in a swap, once in a repair.
Tries=6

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

# Without a work folder (a repair may have none) the lines go to stderr.
log() {
  line="$(date '+%Y-%m-%d %H:%M:%S.%3N') $1"
  if [ -n "$LogFile" ]; then
    printf '%s\r\n' "$line" | append_to "$LogFile" || :
  else
    printf 'portable-update: %s\n' "$line" >&2 || :
  fi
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

# What the repair of a power cut relies on reaches the disk before the next
# step: the named files' and folders' entries are flushed.
durable() {
  sync -- "$@" 2>/dev/null || :
}

# Renames $1 to $2, then flushes both folders; the last error is left in LastError.
move() {
  tries=0
  while :; do
    if LastError=$(mv -T -f -- "$1" "$2" 2>&1); then
      durable "${1%/*}" "${2%/*}"
      return 0
    fi
    LastError=$(printf '%s' "$LastError" | tail -n 1)
    [ -n "$LastError" ] || LastError="mv failed"
    tries=$((tries + 1))
    [ "$tries" -lt "$Tries" ] || return 1
    sleep 0.5
  done
}

# Six tries 500 ms apart (once in a repair); reports, never fails the script.
remove() {
  tries=0
  while [ -e "$1" ] || [ -L "$1" ]; do
    rm -rf -- "$1" 2>/dev/null
    [ -e "$1" ] || [ -L "$1" ] || return 0
    tries=$((tries + 1))
    [ "$tries" -lt "$Tries" ] || return 1
    sleep 0.5
  done
  return 0
}

present() { [ -e "$1" ] || [ -L "$1" ]; }
real_dir() { [ -d "$1" ] && [ ! -L "$1" ]; }
real_file() { [ -f "$1" ] && [ ! -L "$1" ]; }

# A folder of ours: a real folder, the user's own, that no one else can write.
own_dir() {
  real_dir "$1" && [ -O "$1" ] || return 1
  case $(stat -c '%a' -- "$1" 2>/dev/null) in
    '' | *[2367][0-7] | *[2367]) return 1 ;;
  esac
  return 0
}

# A name the plan may hold: one path component without a line break.
plain_name() {
  case $1 in
    '' | . | .. | */* | *"$Newline"* | *"$Return"* | .vantor-update-*) return 1 ;;
  esac
  return 0
}

drop_staging() {
  [ -n "$Staging" ] || return 0
  remove "$Staging" || log "could not delete staging $Staging"
}

# In the program folder, in a session of its own, with the user's mask, without our lock or
# variables.
launch() {
  if [ -f "$1" ] && [ -x "$1" ] &&
    (cd "$AppDir" && umask "$UserUmask" &&
      unset VANTOR_UPDATE_PID VANTOR_UPDATE_APPDIR VANTOR_UPDATE_EXE VANTOR_UPDATE_ZIP \
        VANTOR_UPDATE_WORKDIR VANTOR_UPDATE_LABEL VANTOR_UPDATE_SCRIPT VANTOR_UPDATE_FOLDERS &&
      exec setsid -f "$1" </dev/null >/dev/null 2>&1 9<&-); then
    log "started $1"
  else
    log "could not start $1: not a program that can be started"
  fi
}

# The program still runs from its file.
# shellcheck disable=SC3013
app_running() {
  [ "$AppPid" -gt 0 ] && [ -d "/proc/$AppPid" ] && [ "/proc/$AppPid/exe" -ef "$AppDir/$ExeName" ]
}

# The new build is whole in place once its `vantor`, which moves last, is.
# Backup $1 keeps the old `vantor` (by a second link or a copy) only once
# every other item is placed; the move is then judged by where the new file
# is, never by its bytes (two builds may ship the same launcher): the folder's
# `vantor` is another file than the kept one, and the new one has left the
# staging folder of the same swap. Only without that staging folder (a
# rollback removed it) do the bytes decide: the folder's `vantor` has other
# bytes than the kept copy; an equal copy is taken for the old file, and
# putting the old items back leaves a whole build either way.
# shellcheck disable=SC3013
new_build_placed() {
  real_file "$1/$NewExe" && real_file "$AppDir/$NewExe" && ! [ "$1/$NewExe" -ef "$AppDir/$NewExe" ] || return 1
  np_staging=$AppDir/.vantor-update-new-${1##*/.vantor-update-old-}
  if real_dir "$np_staging"; then
    for np_root in "$np_staging" "$np_staging"/* "$np_staging"/.[!.]* "$np_staging"/..?*; do
      if real_dir "$np_root" && present "$np_root/$NewExe"; then return 1; fi
    done
    return 0
  fi
  ! cmp -s -- "$1/$NewExe" "$AppDir/$NewExe"
}

# Moves the program folder's item $2 into the drop folder of backup $1, a
# folder of ours, never through a link.
set_aside() {
  sd=$1/.vantor-update-drop
  present "$sd" || mkdir -m 700 -- "$sd" 2>/dev/null
  if ! own_dir "$sd"; then
    LastError="$sd is not a folder of its own"
    return 1
  fi
  remove "$sd/$2"
  move "$AppDir/$2" "$sd/$2"
}

# Puts the program folder back as it was before the swap that kept backup
# folder $1, while the old `vantor` is still in place: the items the package
# added go, each kept item returns, then the backup goes. `vantor` itself is
# never replaced, so whoever runs from it runs on from the folder's file. Any
# stop leaves a state this can start from again. The names put back are left
# in Restored; fails (1) when one could not be, and (2) when all are back but
# the backup could not be dropped (its name then in Left).
restore_from() {
  rk=$1
  Restored=
  rbroken=0
  if real_file "$rk/.vantor-update-plan"; then
    while IFS= read -r rline || [ -n "$rline" ]; do
      case $rline in
        0?*)
          rname=${rline#0}
          [ "$rname" != "$NewExe" ] || continue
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
    if [ "$rname" = "$NewExe" ] && real_file "$rtarget"; then
      # The old `vantor` is still the folder's: its kept link or copy goes.
      rm -f -- "$rentry"
      continue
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
  drop_backup "$rk" || return 2
  return 0
}

# Backup $1 holds nothing that goes back: it is renamed "done" (a removal cut
# short then leaves what the next start only deletes) and deleted. Fails, the
# name that stays in Left, when it could not be.
Left=
drop_backup() {
  dk=$AppDir/.vantor-update-done-${1##*/.vantor-update-old-}
  if ! move "$1" "$dk"; then
    log "could not delete backup $1: $LastError"
    Left=${1##*/}
    return 1
  fi
  if ! remove "$dk"; then
    log "could not delete backup $dk"
    Left=${dk##*/}
    return 1
  fi
  durable "$AppDir"
  return 0
}

# Backup $1, with no plan, holds only what a swap puts there before anything
# moves (the plan being written) or what a rolled-back backup's cut removal
# leaves (the items it set aside, a copy of `vantor`): nothing to put back.
keeps_nothing() {
  ! present "$1/.vantor-update-plan" || return 1
  for kentry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    present "$kentry" || continue
    case ${kentry##*/} in
      .vantor-update-plan.new | .vantor-update-kept) real_file "$kentry" && [ -O "$kentry" ] || return 1 ;;
      .vantor-update-drop) own_dir "$kentry" || return 1 ;;
      *) return 1 ;;
    esac
  done
  return 0
}

# Why the leftover $1 is not one this script made, if it is not.
foreign_leftover() {
  if ! real_dir "$1"; then
    printf 'not a folder'
  elif ! [ -O "$1" ]; then
    printf 'another user owns it'
  elif ! own_dir "$1"; then
    printf 'others can write to it'
  fi
}

# The client is the one judge of the program folder and of every folder above
# it, up to the root: the program folder must be the user's or root's and
# closed to others, each folder above it the user's or root's and closed to
# others or sticky, "closed" read from the mode, the ACL and the groups
# (another user who may write one could put a file of theirs at a name between
# two moves, or put another folder in its place). It starts this script only
# on folders it found so and names them in Folders: one word per folder, from
# the program folder up to the root, "device:inode:owner:group:mode" as stat
# prints them (the program running from the folder, then this script holding
# it open, keep the chain in memory, so even a file system that numbers
# folders afresh gives the same numbers). A folder in another's place, or
# whose owner or mode changed since, no longer matches; an ACL entry that
# lets others write raises the mode's group digit (the ACL's mask) unless the
# mask let a group write already, and only the owner or root can add one.
# True while all match.
Unjudged="the program folder or a folder above it is not as the client judged it"
judged_folders() {
  jf_dir=$AppDir
  jf_seen=
  while :; do
    jf_word=$(stat -c '%d:%i:%u:%g:%a' -- "$jf_dir" 2>/dev/null) || return 1
    jf_seen="$jf_seen${jf_seen:+ }$jf_word"
    [ "$jf_dir" != / ] || break
    jf_dir=${jf_dir%/*}
    [ -n "$jf_dir" ] || jf_dir=/
  done
  [ -n "$Folders" ] && [ "$jf_seen" = "$Folders" ]
}

# Why the plan of backup $1 cannot be followed, if it cannot.
damaged_plan() {
  pf=$1/.vantor-update-plan
  if ! real_file "$pf" || ! [ -O "$pf" ]; then
    printf 'no plan of its own'
    return
  fi
  pcount=0
  while IFS= read -r pline || [ -n "$pline" ]; do
    case $pline in
      [01]?*) plain_name "${pline#?}" || {
        printf 'a name in its plan that is not one in the program folder'
        return
      } ;;
      *)
        printf 'a damaged plan'
        return
        ;;
    esac
    pcount=$((pcount + 1))
  done <"$pf"
  [ "$pcount" -gt 0 ] || printf 'an empty plan'
}

# What earlier runs left in the program folder. Only real folders of the
# user's own, directly in it, are touched: staging folders go (but that of a
# backup that stays); the backup of
# a swap stopped before its new `vantor` was in place puts the old build back,
# one stopped after it is dropped (the new build is whole), as is the backup
# of a swap that finished. Anything else is left alone and logged. Fails
# (naming what is left in Unrepaired) when a backup remains.
Unrepaired=
repair_leftovers() {
  Tries=1
  Unrepaired=
  backups=
  for entry in "$AppDir"/.vantor-update-old-*; do
    present "$entry" || continue
    backups="$backups${backups:+$Newline}$entry"
  done
  if [ -n "$backups" ] && [ "$backups" != "${backups%%"$Newline"*}" ]; then
    Unrepaired=$(printf '%s' "$backups" | sed 's|.*/||' | tr '\n' ' ' | sed 's/ $//')
    log "left alone (more than one interrupted update left its old files here): $Unrepaired"
  elif [ -n "$backups" ]; then
    entry=$backups
    name=${entry##*/}
    why=$(foreign_leftover "$entry")
    if [ -z "$why" ] && present "$entry/.vantor-update-drop" && ! own_dir "$entry/.vantor-update-drop"; then
      why='a drop folder that is not its own'
    fi
    if [ -z "$why" ] && keeps_nothing "$entry"; then
      if remove "$entry"; then
        log "removed the backup of an interrupted update that kept nothing: $name"
      else
        log "could not delete backup $name"
        Unrepaired=$name
      fi
    else
      [ -n "$why" ] || why=$(damaged_plan "$entry")
      if [ -n "$why" ]; then
        log "left alone ($why): $name"
        Unrepaired=$name
      elif new_build_placed "$entry"; then
        if drop_backup "$entry"; then
          log "an interrupted update had placed the new build whole; removed its backup $name"
        else
          Unrepaired=$Left
        fi
      else
        restore_from "$entry"
        case $? in
          0) log "put back what an interrupted update kept in $name: ${Restored:-nothing to put back}" ;;
          2)
            log "put back what an interrupted update kept in $name: ${Restored:-nothing to put back}"
            Unrepaired=$Left
            ;;
          *)
            log "could not put back everything an interrupted update kept in $name; the rest stays there"
            Unrepaired=$name
            ;;
        esac
      fi
    fi
  fi
  for entry in "$AppDir"/.vantor-update-done-* "$AppDir"/.vantor-update-new-*; do
    present "$entry" || continue
    name=${entry##*/}
    # The staging folder of a backup that stays shows whether its new `vantor` left it.
    case $name in
      .vantor-update-new-*) ! present "$AppDir/.vantor-update-old-${name#.vantor-update-new-}" || continue ;;
    esac
    why=$(foreign_leftover "$entry")
    if [ -n "$why" ]; then
      log "left alone ($why): $name"
      continue
    fi
    if ! remove "$entry"; then
      log "could not delete $name"
      Unrepaired="$Unrepaired${Unrepaired:+ }$name"
    elif [ "${name#.vantor-update-new-}" != "$name" ]; then
      log "removed stale staging $name"
    else
      log "removed the backup of a finished update: $name"
    fi
  done
  Tries=6
  [ -z "$Unrepaired" ]
}

# Once the client has quit (the hand-shake asked it to) the old build starts.
start_old_build() {
  deadline=$(($(date +%s) + WaitSeconds))
  while app_running && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.25; done
  if app_running; then
    log "the app is still running; nothing started"
  else
    launch "$AppDir/$ExeName"
  fi
}

# Every item is back (or kept in the backup), and the old build starts.
rollback() {
  undone=1
  if [ -n "$Backup" ] && present "$Backup"; then
    restore_from "$Backup"
    [ "$?" -ne 1 ] || undone=0
  fi
  drop_staging
  if [ "$undone" -eq 1 ]; then
    result "rolledback $1"
  else
    log "old files kept in $Backup"
    result "rollback-failed $1"
  fi
  start_old_build
  exit 5
}

# The new build is whole in place: the backup goes and the new build starts.
# A backup that stays keeps its staging folder beside it, which shows the
# next repair that the new `vantor` left it.
finish_forward() {
  Phase=placing
  Done=1
  [ -z "$Backup" ] || ! present "$Backup" || drop_backup "$Backup" || :
  log "swapped $count items: $names"
  if [ -z "$Backup" ] || ! present "$Backup"; then drop_staging; fi
  result "ok"
  launch "$AppDir/$NewExe"
  exit 0
}

# The folder decides: the new build whole in place finishes, else every item
# goes back.
settle() {
  trap : TERM INT HUP
  if [ -n "$Done" ] || { [ -n "$Backup" ] && new_build_placed "$Backup"; }; then
    finish_forward
  fi
  rollback "$1"
}

# The hand-shake file is ours: the program has been asked to quit.
handed_out() {
  [ -f "$StartedFile" ] && [ "$(cat -- "$StartedFile" 2>/dev/null)" = "$$" ]
}

finish() {
  code=$1
  trap - EXIT
  if [ "$Finished" -eq 0 ]; then
    log "unexpected error: the script stopped (status $code)"
    if [ "$Phase" = handing ] && handed_out; then Phase=handed; fi
    [ "$Phase" = before ] || [ "$Phase" = handing ] || settle "the script stopped (status $code)"
    drop_staging
    result "aborted unexpected: the script stopped (status $code)"
    code=9
  fi
  exit "$code"
}

# From the hand-shake on the program is quitting: a stop puts the old build
# back and starts it, or finishes when the new build is whole.
on_signal() {
  case $Phase in
    before) exit "$2" ;;
    handing) handed_out || exit "$2" ;;
    placing) return 0 ;;
  esac
  log "stopped by $1"
  settle "stopped by $1"
}
trap 'finish $?' EXIT
trap 'on_signal TERM 143' TERM
trap 'on_signal INT 130' INT
trap 'on_signal HUP 129' HUP

# The program folder opened as fd 9; stderr stays as it was (a redirection
# on exec would keep it).
open_folder() {
  exec 8>&2 2>/dev/null
  command exec 9<"$AppDir"
  opened=$?
  exec 2>&8 8>&-
  return "$opened"
}

# One swap (or repair) of a program folder at a time, whichever work folder
# it reports to: the folder itself is locked until this script ends. Status 1
# while another run holds the lock; 2, the reason in LockError, when the
# folder cannot be opened or takes no lock at all (a network file system
# whose lock service is down): no one can tell whether another run is there.
LockError=
# shellcheck disable=SC3013
take_lock() {
  LockError="cannot open $AppDir"
  [ "/proc/$$/fd/9" -ef "$AppDir" ] || open_folder || return 2
  [ "/proc/$$/fd/9" -ef "$AppDir" ] || return 2
  LockError=$(flock -n 9 2>&1) && return 0
  locked=$?
  [ "$locked" -eq 1 ] && return 1
  LockError=$(printf '%s' "${LockError:-flock failed with status $locked}" | tr '\r\n' '  ')
  return 2
}

if [ "$Mode" = repair ]; then
  Finished=1
  [ -n "$AppDir" ] && AppDir=$(cd "$AppDir" 2>/dev/null && pwd -P) || exit 3
  if ! judged_folders; then
    log "left alone ($Unjudged): $AppDir"
    exit 1
  fi
  if ! open_folder; then
    log "cannot open $AppDir to lock it; left as it is"
    exit 1
  fi
  take_lock
  case $? in
    0) ;;
    1)
      log "a portable update is running; what it keeps in $AppDir is left to it"
      exit 0
      ;;
    *)
      log "cannot lock $AppDir ($LockError); left as it is"
      exit 1
      ;;
  esac
  repair_leftovers || exit 1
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
  [ ! -f "$AppDir/$ExeName" ] || ! real_file "$AppDir/$NewExe"; then
  result "aborted bad-arguments"
  exit 3
fi
AppDir=$(cd "$AppDir" 2>/dev/null && pwd -P) || {
  result "aborted bad-arguments"
  exit 3
}
if ! judged_folders; then
  log "$Unjudged ($AppDir); nothing changed"
  result "aborted unsafe-folder"
  exit 3
fi

take_lock
case $? in
  0) ;;
  1)
    log "another portable update is running; this one changes nothing"
    Finished=1
    exit 3
    ;;
  *)
    log "cannot lock the program folder ($LockError); this update changes nothing"
    result "aborted no-lock: $LockError"
    exit 3
    ;;
esac

# An update stopped midway is settled first; one that cannot be leaves the
# folder as it is.
if ! repair_leftovers; then
  log "an interrupted update is not repaired ($Unrepaired); this update changes nothing"
  result "aborted unrepaired $Unrepaired"
  exit 3
fi

# 2. Unpack beside the old files while the program still runs.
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
real_file "$Root/$NewExe" || unpack_failed "no $NewExe in the package"
# The plan: one line per item, "1" when the folder holds an old one to keep.
count=0
names=
Plan=
for entry in "$Root"/* "$Root"/.[!.]* "$Root"/..?*; do
  present "$entry" || continue
  name=${entry##*/}
  case $entry in *"$Newline"* | *"$Return"*) unpack_failed "a name with a line break in the package" ;; esac
  case $name in .vantor-update-*) unpack_failed "a name the update uses itself in the package: $name" ;; esac
  count=$((count + 1))
  names="$names${names:+, }$name"
  if present "$AppDir/$name"; then Plan="${Plan}1$name$Newline"; else Plan="${Plan}0$name$Newline"; fi
done
log "unpacked $count top-level items from $Root"
# Every unpacked file reaches the disk before any of them is moved in.
sync -f -- "$Staging" 2>/dev/null || :

# 3. Hand-shake: from here on the program quits because of this script.
Phase=handing
if ! message=$(publish "$StartedFile" "$$" 2>&1); then
  log "cannot write the handshake file: $message"
  drop_staging
  result "aborted no-handshake"
  exit 3
fi
Phase=handed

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

# The folders may have changed while the program quit: they are judged again
# before the first move.
if ! judged_folders; then
  log "$Unjudged ($AppDir); nothing changed"
  drop_staging
  result "aborted unsafe-folder"
  launch "$AppDir/$ExeName"
  exit 3
fi

# 5. Swap item by item, each replaced item kept in the backup folder beside
# the plan (on the disk before the first move), `vantor` last: its old file
# is kept by a second link and the new one renamed over it, so it is never
# missing. Once the new `vantor` is in place the folder holds the new build
# whole, and nothing goes back.
fail_swap() {
  [ -n "$LastError" ] || LastError=$2
  log "swap failed at $1: $LastError -> rolling back"
  settle "$LastError"
}
Backup=$AppDir/.vantor-update-old-$Stamp
if ! LastError=$(mkdir -m 700 -- "$Backup" 2>&1); then
  LastError=$(printf '%s' "$LastError" | tail -n 1)
  Backup=
  fail_swap "the backup folder" "the backup folder could not be made"
fi
plan=$Backup/.vantor-update-plan
if ! LastError=$( (set -C && printf '%s' "$Plan" >"$plan.new") 2>&1 && sync -- "$plan.new" 2>&1 &&
  mv -T -- "$plan.new" "$plan" 2>&1 && sync -- "$Backup" "$AppDir" 2>&1); then
  LastError=$(printf '%s' "$LastError" | tail -n 1)
  fail_swap "the plan" "the plan could not be written"
fi
for entry in "$Root"/* "$Root"/.[!.]* "$Root"/..?*; do
  present "$entry" || continue
  name=${entry##*/}
  [ "$name" != "$NewExe" ] || continue
  if present "$AppDir/$name"; then
    move "$AppDir/$name" "$Backup/$name" || fail_swap "$name"
  fi
  move "$entry" "$AppDir/$name" || fail_swap "$name"
done
# Where hard links fail (FAT, exFAT) a copy is kept: written under another
# name and flushed before it takes the name, so that a copy cut short is never
# taken for the kept `vantor`.
kept=$Backup/.vantor-update-kept
if ! LastError=$(ln -- "$AppDir/$NewExe" "$Backup/$NewExe" 2>&1) &&
  ! LastError=$(cp -p -- "$AppDir/$NewExe" "$kept" 2>&1 && sync -- "$kept" 2>&1 &&
    mv -T -f -- "$kept" "$Backup/$NewExe" 2>&1); then
  LastError=$(printf '%s' "$LastError" | tail -n 1)
  fail_swap "$NewExe" "the old $NewExe could not be kept"
fi
durable "$Backup"
Phase=placing
move "$Root/$NewExe" "$AppDir/$NewExe" || fail_swap "$NewExe"

# 6. Done.
finish_forward
