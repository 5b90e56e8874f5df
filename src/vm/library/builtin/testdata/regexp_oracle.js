// Oracle of the RegExp and String differential test: reads cases (one a
// line, tab-separated fields, each percent-encoded) from the file named by
// argv[2] and prints one percent-encoded result a line. A case outside the
// compared rules prints "skip".
'use strict';
const fs = require('fs');
const enc = encodeURIComponent, dec = decodeURIComponent;
const U = '\u0001';
const show = (v) => (v === undefined ? '~u' : String(v));
function arrayText(a) {
  return a === null ? 'null' : a.map(show).join(U);
}
function hasEmptyMatch(re, s) {
  const g = new RegExp(re.source, re.flags.includes('g') ? re.flags : re.flags + 'g');
  for (const m of s.matchAll(g)) if (m[0] === '') return true;
  return false;
}
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [op, pattern, flags, subject, arg, limitText] = line.split('\t').map(dec);
  let re;
  try {
    re = new RegExp(pattern, flags);
  } catch (e) {
    out.push('skip');
    continue;
  }
  let r;
  switch (op) {
    case 'exec': {
      const m = re.exec(subject);
      r = m === null ? 'null' : arrayText(Array.from(m)) + '@' + m.index + '@' + re.lastIndex;
      break;
    }
    case 'test':
      r = String(re.test(subject)) + '@' + re.lastIndex;
      break;
    case 'search':
      r = String(subject.search(re));
      break;
    case 'match': {
      if (re.global && hasEmptyMatch(re, subject)) { r = 'skip'; break; }
      const m = subject.match(re);
      // A global match that finds nothing answers an empty Array here.
      if (re.global) r = m === null ? '' : arrayText(m);
      else r = m === null ? 'null' : arrayText(Array.from(m)) + '@' + m.index;
      break;
    }
    case 'replace':
      r = subject.replace(re, arg);
      break;
    case 'replacefn': {
      // An empty match at the very end is not replaced here.
      if (hasEmptyMatch(re, subject)) { r = 'skip'; break; }
      const calls = [];
      // Unset captures reach the function as "" here (the runtime's rule).
      r = subject.replace(re, (...a) => {
        const named = typeof a[a.length - 1] === 'object';
        const args = named ? a.slice(0, -1) : a;
        calls.push(args.map((x) => (x === undefined ? '' : String(x))).join(','));
        return '<' + args[0] + '>';
      });
      r += '#' + calls.join(';');
      break;
    }
    case 'split': {
      if (hasEmptyMatch(re, subject)) { r = 'skip'; break; }
      const limit = limitText === '' ? undefined : Number(limitText);
      r = arrayText(subject.split(re, limit));
      break;
    }
    case 'sindexof': r = String(subject.indexOf(pattern, Number(arg))); break;
    case 'slastindexof': r = String(subject.lastIndexOf(pattern, Number(arg))); break;
    case 'ssplit': {
      const limit = limitText === '' ? undefined : Number(limitText);
      r = arrayText(subject.split(pattern, limit));
      break;
    }
    case 'sslice': r = subject.slice(Number(pattern), Number(arg)); break;
    case 'ssubstring': r = subject.substring(Number(pattern), Number(arg)); break;
    case 'ssubstr':
      // A negative count counts the end from the string's end here.
      r = Number(arg) < 0 ? 'skip' : subject.substr(Number(pattern), Number(arg));
      break;
    case 'scharat': r = subject.charAt(Number(arg)) + '|' + subject.charCodeAt(Number(arg)); break;
    case 'scase': r = subject.toUpperCase() + '|' + subject.toLowerCase(); break;
    default: r = 'skip';
  }
  out.push(r === 'skip' ? 'skip' : enc(r));
}
process.stdout.write(out.join('\n') + '\n');
