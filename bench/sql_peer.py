#!/usr/bin/env python3
"""The peer of bench/sql_bench.cpp's rows: Python's sqlite3 module over the
system's stock SQLite. Prints the CPU seconds of one row's work:
  sql_peer.py inserts|select
"""
import os
import sqlite3
import sys
import tempfile
import time

ROWS = 100000


def insert_rows(db):
    cur = db.cursor()
    cur.execute("create table t(i integer, s text, r real)")
    cur.execute("begin")
    for i in range(ROWS):
        cur.execute("insert into t values (?1, ?2, ?3)", (i, "row %d of the benchmark table" % i, i * 0.5))
    cur.execute("commit")


def main():
    row = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tq-sql-peer-") as folder:
        db = sqlite3.connect(os.path.join(folder, "bench.db"), isolation_level=None)
        if row == "inserts":
            start = time.process_time()
            insert_rows(db)
            print(time.process_time() - start)
        else:
            insert_rows(db)
            start = time.process_time()
            cur = db.execute("select i, s, r from t")
            rows = 0
            while True:
                page = cur.fetchmany(1000)
                if not page:
                    break
                rows += len(page)
            assert rows == ROWS
            print(time.process_time() - start)
        db.close()


main()
