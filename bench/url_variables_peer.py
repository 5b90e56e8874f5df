# The parse_qsl peer of player_core_bench.cpp's BM_UrlVariablesDecode1MB:
# the same 1 MB text (written by that benchmark), decoded into pairs, CPU
# time per round.
import statistics, sys, time, urllib.parse
path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/url_variables_bench.txt"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 21
text = open(path, "rb").read().decode("utf-8", "replace")
times = []
for _ in range(rounds):
    t0 = time.process_time()
    pairs = urllib.parse.parse_qsl(text, keep_blank_values=True)
    times.append(time.process_time() - t0)
print("parse_qsl ms: median %.2f min %.2f max %.2f (%d rounds, %d pairs)" %
      (1000 * statistics.median(times), 1000 * min(times), 1000 * max(times), rounds, len(pairs)))
