/* REXX: the entry points through the interpreter: round trips, results, refusals and calls
   of the wrong shape (error 40). Argument: an empty work directory. */
parse arg dir
call RxFuncAdd 'rexxVlmGetDeltaF', 'vlmcore', 'rexxVlmGetDeltaF'
call RxFuncAdd 'rexxVlmGetNewF', 'vlmcore', 'rexxVlmGetNewF'
failures = 0

old = dir'/old.bin'; new = dir'/new.bin'; delta = dir'/d.vlm'; rebuilt = dir'/rebuilt.bin'
oldData = ''
do i = 1 to 400
  oldData = oldData || d2c(i * 7919 // 251) || 'line' i
end
newData = left(oldData, 1500) || 'something new in the middle' || substr(oldData, 1600)
call put old, oldData
call put new, newData

r = rexxVlmGetDeltaF(new, old, delta, 7, 1)
call expect 'delta made', r, 'ok'
call expect 'length of ok', length(r), 2
r = rexxVlmGetNewF(rebuilt, old, delta, '1')
call expect 'new rebuilt', r, 'ok'
call expect 'rebuilt bytes', get(rebuilt), newData

r = rexxVlmGetDeltaF(new, old, delta, 7, 1)
call expect 'delta exists', r, 'error'
call expect 'length of error', length(r), 5
call expect 'empty path', rexxVlmGetNewF('', old, delta, 1), 'error'
call expect 'missing old', rexxVlmGetNewF(dir'/other', dir'/no-such-file', delta, 1), 'error'
call expect 'not a delta', rexxVlmGetNewF(dir'/other', old, new, 1), 'error'
call expect 'nothing made', stream(dir'/other', 'c', 'query exists'), ''

/* Calls of the wrong shape: the function returns 1 and the interpreter raises error 40. */
call expectError40 'delta with four', "rexxVlmGetDeltaF(new, old, dir'/x', 7)"
call expectError40 'delta with six', "rexxVlmGetDeltaF(new, old, dir'/x', 7, 1, 1)"
call expectError40 'delta with none', "rexxVlmGetDeltaF()"
call expectError40 'new with three', "rexxVlmGetNewF(dir'/x', old, delta)"
call expectError40 'new with five', "rexxVlmGetNewF(dir'/x', old, delta, 1, 1)"
call expectError40 'new with third omitted', "rexxVlmGetNewF(dir'/x', old, , 1)"
call expectError40 'delta with first omitted', "rexxVlmGetDeltaF(, old, dir'/x', 1, 1)"
call expect 'wrong shapes made nothing', stream(dir'/x', 'c', 'query exists'), ''

if failures > 0 then do
  say failures 'failure(s)'
  exit 1
end
say 'all passed'
exit 0

expectError40: procedure expose failures new old delta dir
  parse arg what, call
  signal on syntax name caught
  interpret 'r =' call
  say 'FAIL' what': returned' r 'instead of raising error 40'
  failures = failures + 1
  return
caught:
  if rc \= 40 then do
    say 'FAIL' what': error' rc 'instead of 40'
    failures = failures + 1
  end
  return

expect: procedure expose failures
  parse arg what, got, wanted
  if got \== wanted then do
    say 'FAIL' what': got "'got'", wanted "'wanted'"'
    failures = failures + 1
  end
  return

put: procedure
  parse arg file, data
  call charout file, data, 1
  call stream file, 'c', 'close'
  return

get: procedure
  parse arg file
  data = charin(file, 1, chars(file))
  call stream file, 'c', 'close'
  return data
