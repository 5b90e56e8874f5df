# Python peer of tq_bench_external_interface's second row: the same XML
# value form of the object of 10^4 mixed members, parsed by
# xml.etree.ElementTree.fromstring and walked back into values (dict,
# list, float, str, bool, None); median of 15 runs, in ms of CPU time
# (process_time), as the bench times ours.
import time
import xml.etree.ElementTree as ET


def value_xml(i):
    k = i % 5
    if k == 0:
        n = i * 1.5
        return "<number>%s</number>" % (("%d" % n) if n == int(n) else repr(n))
    if k == 1:
        return "<string>s%d</string>" % i
    if k == 2:
        return "<true/>" if i % 2 == 0 else "<false/>"
    if k == 3:
        return "<null/>"
    return ('<array><property id="0"><number>%d</number></property>'
            '<property id="1"><string>x</string></property></array>' % i)


text = "<object>" + "".join('<property id="m%d">%s</property>' % (i, value_xml(i)) for i in range(10000)) + "</object>"


def walk(e):
    t = e.tag
    if t == "number":
        return float(e.text)
    if t == "string":
        return e.text or ""
    if t == "true":
        return True
    if t == "false":
        return False
    if t == "null":
        return None
    if t == "array":
        out = []
        for p in e:
            index = int(p.get("id"))
            while len(out) <= index:
                out.append(None)
            out[index] = walk(p[0]) if len(p) else None
        return out
    if t == "object":
        return {p.get("id"): (walk(p[0]) if len(p) else None) for p in e}
    return None


times = []
for r in range(15):
    start = time.process_time()
    for k in range(5):
        walk(ET.fromstring(text))
    times.append((time.process_time() - start) * 1e3 / 5)
times.sort()
print("fromstring + walk of %d chars: median %.3f ms, min %.3f, max %.3f" % (len(text), times[7], times[0], times[14]))
