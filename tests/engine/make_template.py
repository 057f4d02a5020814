#!/usr/bin/python3
"""Builds the workbooks the engine's template tests fill, with openpyxl (not with our writer),
plus a few parts openpyxl does not write, added to its package: a calculation chain, a pivot
cache and a macro project. Also builds the bad templates a run must refuse.

make_template.py KIND PATH"""
import hashlib
import sys
import zipfile

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Font, NamedStyle, PatternFill
from openpyxl.workbook.defined_name import DefinedName

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def add_name(wb, name, value, sheet=None):
    local = None if sheet is None else wb.sheetnames.index(sheet.title)
    wb.defined_names.append(DefinedName(name, attr_text=value, localSheetId=local))


def cover_workbook(epoch_1904=False):
    wb = openpyxl.Workbook()
    if epoch_1904:
        from openpyxl.utils.datetime import CALENDAR_MAC_1904
        wb.epoch = CALENDAR_MAC_1904
    cover = wb.active
    cover.title = "Cover"
    cover.sheet_view.tabSelected = True
    cover["A1"] = "Sales cover"
    cover["A1"].font = Font(name="Courier New", size=14, bold=True, color="FF0000")
    cover["A1"].fill = PatternFill("solid", fgColor="FFFF00")
    cover["A2"] = "Rows"
    cover["B2"] = "=ROWS(ReportData)-1"
    cover["A3"] = "Total"
    cover["B3"] = "=SUM(INDEX(ReportData,0,2))"
    cover["B4"] = 0.25
    cover["B4"].number_format = "0.0%"
    highlight = NamedStyle(name="Highlight", font=Font(name="Georgia", italic=True))
    wb.add_named_style(highlight)
    cover["A5"] = "noted"
    cover["A5"].style = "Highlight"
    for r, v in enumerate([3, 5, 7], start=7):
        cover.cell(row=r, column=1, value="r%d" % r)
        cover.cell(row=r, column=2, value=v)
    chart = BarChart()
    chart.title = "Cover chart"
    chart.add_data(Reference(cover, min_col=2, min_row=7, max_row=9))
    cover.add_chart(chart, "D2")

    data = wb.create_sheet("Data")
    data["A1"] = "old header"
    for r in range(2, 7):
        data.cell(row=r, column=1, value="old %d" % r)
    data.print_title_rows = "1:1"
    more = wb.create_sheet("Data (2)")
    more["A1"] = "old continuation"
    scratch = wb.create_sheet("Scratch")
    scratch["A1"] = 42

    add_name(wb, "Rate", "Cover!$B$4")
    add_name(wb, "ScratchCell", "Scratch!$A$1")
    add_name(wb, "VatRate", "0.2")
    add_name(wb, "ReportData", "Data!$A$1:$A$6")
    add_name(wb, "CoverLocal", "Cover!$A$1", sheet=cover)
    wb.properties.creator = "Template author"
    wb.properties.title = "Template title"
    return wb


def patch(path, add, workbook_tail="", rels_tail="", types_tail="", types_replace=None, rename=None):
    """Rewrites the package at `path` with parts added and workbook.xml, its rels and the
    content types extended."""
    with zipfile.ZipFile(path) as z:
        parts = {i.filename: z.read(i.filename) for i in z.infolist()}
    book = parts["xl/workbook.xml"].decode()
    if workbook_tail:
        # As a workbook saved without asking for a recalculation.
        book = book.replace(' fullCalcOnLoad="1"', "").replace("</workbook>", workbook_tail + "</workbook>")
    parts["xl/workbook.xml"] = book.encode()
    rels = parts["xl/_rels/workbook.xml.rels"].decode()
    parts["xl/_rels/workbook.xml.rels"] = rels.replace("</Relationships>", rels_tail + "</Relationships>").encode()
    types = parts["[Content_Types].xml"].decode()
    for old, new in (types_replace or {}).items():
        types = types.replace(old, new)
    parts["[Content_Types].xml"] = types.replace("</Types>", types_tail + "</Types>").encode()
    parts.update(add)
    with zipfile.ZipFile(rename or path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def cover(path, epoch_1904=False):
    cover_workbook(epoch_1904).save(path)
    calc_chain = ('<calcChain xmlns="%s"><c r="B2" i="1"/><c r="B3" i="1"/></calcChain>' % MAIN).encode()
    pivot = ('<pivotCacheDefinition xmlns="%s" xmlns:r="%s" refreshOnLoad="0" recordCount="0">'
             '<cacheSource type="worksheet"><worksheetSource name="ReportData"/></cacheSource>'
             '<cacheFields count="1"><cacheField name="Region" numFmtId="0"><sharedItems/></cacheField>'
             '</cacheFields></pivotCacheDefinition>' % (MAIN, RELS)).encode()
    patch(path,
          {"xl/calcChain.xml": calc_chain, "xl/pivotCache/pivotCacheDefinition1.xml": pivot},
          workbook_tail=('<pivotCaches><pivotCache xmlns:r="%s" cacheId="1" r:id="rIdPc1"/></pivotCaches>' % RELS),
          rels_tail=('<Relationship Id="rIdCc1" Type="%s/calcChain" Target="calcChain.xml"/>'
                     '<Relationship Id="rIdPc1" Type="%s/pivotCacheDefinition" '
                     'Target="pivotCache/pivotCacheDefinition1.xml"/>' % (RELS, RELS)),
          types_tail=('<Override PartName="/xl/calcChain.xml" ContentType="application/'
                      'vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>'
                      '<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" ContentType='
                      '"application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml"/>'))


def macro_project():
    """A stand-in for a macro project: an OLE header and bytes the engine must copy as they are
    (it never reads them; nothing here runs)."""
    body = b"".join(hashlib.sha256(b"vba %d" % i).digest() for i in range(200))
    return b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + body


def macro(path):
    wb = openpyxl.Workbook()
    wb.active.title = "Macros"
    wb.active["A1"] = "Press the button"
    wb.save(path)
    # A macro workbook's own part has its own content type.
    patch(path, {"xl/vbaProject.bin": macro_project()},
          rels_tail='<Relationship Id="rIdVba" Type="http://schemas.microsoft.com/office/2006/'
                    'relationships/vbaProject" Target="vbaProject.bin"/>',
          types_tail='<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>',
          types_replace={"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml":
                         "application/vnd.ms-excel.sheet.macroEnabled.main+xml"})


def package_with(path, extra):
    """A small valid workbook whose package also holds `extra` (name -> bytes)."""
    wb = openpyxl.Workbook()
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        parts = {i.filename: z.read(i.filename) for i in z.infolist()}
    parts.update(extra)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(zipfile.ZipInfo(name), data, compress_type=zipfile.ZIP_DEFLATED)


def main(kind, path):
    if kind == "cover":
        cover(path)
    elif kind == "cover1904":
        cover(path, epoch_1904=True)
    elif kind == "macro":
        macro(path)
    elif kind == "text":
        open(path, "w").write("notes, not a workbook\n")
    elif kind == "xls":
        open(path, "wb").write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 504 + "Workbook".encode("utf-16-le"))
    elif kind == "encrypted":
        open(path, "wb").write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 504 +
                               "EncryptionInfo".encode("utf-16-le") + b"\0" * 50 +
                               "EncryptedPackage".encode("utf-16-le"))
    elif kind == "bomb":
        package_with(path, {"xl/media/zeros.bin": b"\0" * (24 << 20)})
    elif kind == "dotdot":
        package_with(path, {"xl/../../evil.sh": b"#!/bin/sh\n"})
    elif kind == "absolute":
        package_with(path, {"/tmp/evil.xml": b"<x/>"})
    elif kind == "foreign":
        package_with(path, {"scripts/run.txt": b"run me"})
    elif kind == "badxml":
        package_with(path, {"xl/workbook.xml": b"<workbook><sheets><sheet name='x'></workbook>"})
    elif kind == "doctype":
        package_with(path, {"xl/workbook.xml": b'<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">]><workbook>&a;</workbook>'})
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
