# The notices of one build from assets/THIRD_PARTY_NOTICES.txt, which holds those of every
# build: lines between "@linux" and "@end" belong to the Linux build only, lines between
# "@windows" and "@end" to the Windows build only; the marker lines themselves go.
#   awk -v build=windows -f scripts/notices.awk assets/THIRD_PARTY_NOTICES.txt
BEGIN {
  if (build != "linux" && build != "windows") { print "notices.awk: build must be linux or windows" > "/dev/stderr"; exit 1 }
  only = ""
}
/^@(linux|windows)$/ {
  if (only != "") { printf "notices.awk: line %d: %s inside @%s\n", NR, $0, only > "/dev/stderr"; exit 1 }
  only = substr($0, 2)
  next
}
/^@end$/ {
  if (only == "") { printf "notices.awk: line %d: @end without a start\n", NR > "/dev/stderr"; exit 1 }
  only = ""
  next
}
/^@/ { printf "notices.awk: line %d: unknown marker %s\n", NR, $0 > "/dev/stderr"; exit 1 }
only == "" || only == build { print }
END {
  if (only != "") { print "notices.awk: @" only " never ends" > "/dev/stderr"; exit 1 }
}
