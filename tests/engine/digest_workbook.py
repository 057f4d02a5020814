#!/usr/bin/python3
"""Prints one line per sheet of an .xlsx file, read with openpyxl in read-only mode (not with our
writer): the sheet's name, its row count and an MD5 of every row's values, for comparing two
large workbooks value by value without holding either in memory."""
import hashlib
import sys

import openpyxl


def main(path):
    book = openpyxl.load_workbook(path, read_only=True)
    for ws in book.worksheets:
        digest = hashlib.md5()
        rows = 0
        for row in ws.iter_rows(values_only=True):
            digest.update(repr(row).encode("utf-8"))
            rows += 1
        print("%s\t%d\t%s" % (ws.title, rows, digest.hexdigest()))
    book.close()


if __name__ == "__main__":
    main(sys.argv[1])
