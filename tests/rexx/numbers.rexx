/* REXX: the number rule for the author identifier and the quiet flag, through the
   interpreter. The author identifier is read back from the delta header (offset 27); the quiet
   flag from whether a child interpreter wrote anything on standard error.
   Arguments: an empty work directory, or "child" and a file that holds the quiet text. */
parse arg dir
call RxFuncAdd 'rexxVlmGetDeltaF', 'vlmcore', 'rexxVlmGetDeltaF'
call RxFuncAdd 'rexxVlmGetNewF', 'vlmcore', 'rexxVlmGetNewF'
if word(dir, 1) = 'child' then do
  /* Refuses (no such files) and says so unless the quiet text reads as non-zero. */
  quiet = linein(word(dir, 2))
  exit rexxVlmGetNewF('/no/such/new', '/no/such/old', '/no/such/delta', quiet) \= 'error'
end
failures = 0
parse source . . self

old = dir'/old'; new = dir'/new'
call put old, copies('0123456789abcdef', 50)
call put new, copies('0123456789abcdef', 50)'!'

authors = '-5 4294967291|0012 12|4294967297 1|1x 1| +1 1|yes 0|  0|-0 0|2147483648 2147483648'
n = 0
do while authors \= ''
  parse var authors case '|' authors
  parse var case text wanted
  if wanted == '' then do; wanted = text; text = ''; end
  else if left(case, 1) == ' ' then text = ' 'text
  n = n + 1
  delta = dir'/d'n
  r = rexxVlmGetDeltaF(new, old, delta, text, 1)
  call expect 'delta with author "'text'"', r, 'ok'
  call expect 'author "'text'"', c2d(reverse(charin(delta, 28, 4))), wanted
  call stream delta, 'c', 'close'
end

/* Quiet text, and whether messages are expected. */
quiets = '1 quiet| +1 quiet|1x quiet|2 quiet|-1 quiet|0 shown|-0 shown|yes shown| shown'
n = 0
do while quiets \= ''
  parse var quiets case '|' quiets
  parse var case text wanted
  if wanted == '' then do; wanted = text; text = ''; end
  else if left(case, 1) == ' ' then text = ' 'text
  n = n + 1
  qfile = dir'/q'n; errfile = dir'/e'n
  call put qfile, text || '0a'x
  address system 'regina' self 'child' qfile '2>' errfile
  if rc \= 0 then call expect 'child for "'text'"', 'rc' rc, 'rc 0'
  size = stream(errfile, 'c', 'query size')
  got = 'shown'; if size = 0 then got = 'quiet'
  call expect 'quiet text "'text'"', got, wanted
end

if failures > 0 then do
  say failures 'failure(s)'
  exit 1
end
say 'all passed'
exit 0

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
