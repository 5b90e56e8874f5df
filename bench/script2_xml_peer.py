# The minidom peer of script2_xml_bench.cpp: parse and print the same
# 20 MB text (written by its BM_WriteDocument), CPU time per round.
import statistics, sys, time, xml.dom.minidom
path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/script2_xml_bench.xml"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
data = open(path, "rb").read()
times = []
for _ in range(rounds):
    t0 = time.process_time()
    doc = xml.dom.minidom.parseString(data)
    out = doc.toxml()
    times.append(time.process_time() - t0)
    del doc, out
print("minidom parse+print ms: median %.1f min %.1f max %.1f (%d rounds)" %
      (1000 * statistics.median(times), 1000 * min(times), 1000 * max(times), rounds))
