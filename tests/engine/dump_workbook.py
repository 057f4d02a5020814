#!/usr/bin/python3
"""Dumps what a person sees of an .xlsx file as one flat JSON object of strings, read with
openpyxl (not with our writer), for the engine's tests.

Keys: "sheets" (names joined by "|"), "title", "name.<defined name>", and per sheet
"<sheet>!<cell>" (value: "s:text", "n:number", "d:iso date", "b:TRUE", "f:=formula"),
"<sheet>!<cell>.cached" (a formula's cached result), ".format", ".font" ("Arial 10 bold"),
"<sheet>.freeze", ".filter", ".gridlines", ".header", ".rows", ".col.<L>.width", ".col.<L>.hidden",
".row.<n>.level", ".tip.<cell>" ("title|message"), ".titles" (printed title rows), and
"<sheet>!<cell>.xml", the cell's type as stored ("inlineStr", "n", "str+f").

From the package itself: "parts" (names joined by "|"), "part.<name>" (SHA-1 of its bytes),
"names" (the defined names in order, "@<localSheetId>" for a sheet's own), "calc.fullCalcOnLoad",
"activeTab", "type.workbook" (its content type), "<sheet>.selected" (tabSelected),
"pivot.<part>.refreshOnLoad", "styles.cellXfs" (how many cell formats)."""
import hashlib
import datetime
import json
import sys
import xml.etree.ElementTree as ET
import zipfile

import openpyxl


def shown(value):
    if value is None:
        return None
    if isinstance(value, bool):
        return "b:" + ("TRUE" if value else "FALSE")
    if isinstance(value, (int, float)):
        return "n:" + repr(float(value)) if isinstance(value, float) else "n:" + str(value)
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return "d:" + value.isoformat()
    if isinstance(value, str) and value.startswith("="):
        return "f:" + value
    return "s:" + str(value)


NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def raw_cells(path, out):
    """"<sheet>!<cell>.xml": the cell's type attribute as stored, with "+f" for a formula."""
    with zipfile.ZipFile(path) as z:
        book = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        target = {r.get("Id"): r.get("Target") for r in rels}
        rid = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
        for sheet in book.iter(NS + "sheet"):
            part = "xl/" + target[sheet.get(rid)].lstrip("/").replace("xl/", "", 1)
            for _, c in ET.iterparse(z.open(part)):
                if c.tag == NS + "c":
                    kind = c.get("t", "n") + ("+f" if c.find(NS + "f") is not None else "")
                    out[sheet.get("name") + "!" + c.get("r") + ".xml"] = kind
                    c.clear()


def package_facts(path, out):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        out["parts"] = "|".join(sorted(names))
        for name in names:
            out["part." + name] = hashlib.sha1(z.read(name)).hexdigest()
        book = ET.fromstring(z.read("xl/workbook.xml"))
        out["names"] = "|".join(
            d.get("name") + ("@" + d.get("localSheetId") if d.get("localSheetId") is not None else "")
            for d in book.iter(NS + "definedName"))
        for calc in book.iter(NS + "calcPr"):
            out["calc.fullCalcOnLoad"] = calc.get("fullCalcOnLoad") or ""
        for view in book.iter(NS + "workbookView"):
            out["activeTab"] = view.get("activeTab") or "0"
        types = ET.fromstring(z.read("[Content_Types].xml"))
        ct = "{http://schemas.openxmlformats.org/package/2006/content-types}"
        for o in types.iter(ct + "Override"):
            if o.get("PartName") == "/xl/workbook.xml":
                out["type.workbook"] = o.get("ContentType")
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        target = {r.get("Id"): r.get("Target") for r in rels}
        rid = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
        for sheet in book.iter(NS + "sheet"):
            part = "xl/" + target[sheet.get(rid)].lstrip("/").replace("xl/", "", 1)
            for _, e in ET.iterparse(z.open(part)):
                if e.tag == NS + "sheetView":
                    out[sheet.get("name") + ".selected"] = e.get("tabSelected") or "0"
                    break
        for name in names:
            if name.startswith("xl/pivotCache/pivotCacheDefinition"):
                out["pivot." + name + ".refreshOnLoad"] = ET.fromstring(z.read(name)).get("refreshOnLoad") or ""
        styles = ET.fromstring(z.read("xl/styles.xml"))
        for xfs in styles.iter(NS + "cellXfs"):
            out["styles.cellXfs"] = str(len(list(xfs)))
        return "xl/vbaProject.bin" in names


def main(path):
    out = {}
    raw_cells(path, out)
    vba = package_facts(path, out)
    book = openpyxl.load_workbook(path, keep_vba=vba)
    cached = openpyxl.load_workbook(path, data_only=True, keep_vba=vba)
    out["named.styles"] = "|".join(str(s) for s in book.named_styles)
    out["sheets"] = "|".join(book.sheetnames)
    out["title"] = book.properties.title or ""
    for dn in book.defined_names.definedName:
        if dn.localSheetId is None:
            out["name." + dn.name] = dn.attr_text
        else:
            sheet = book.sheetnames[int(dn.localSheetId)]
            out[sheet + ".name." + dn.name] = dn.attr_text
    for ws in book.worksheets:
        n = ws.title
        cws = cached[n]
        out[n + ".rows"] = str(ws.max_row)
        out[n + ".freeze"] = ws.freeze_panes or ""
        out[n + ".filter"] = ws.auto_filter.ref or ""
        out[n + ".gridlines"] = "1" if ws.sheet_view.showGridLines in (None, True) else "0"
        out[n + ".header"] = ws.oddHeader.center.text or ""
        if ws.print_title_rows:
            out[n + ".titles"] = ws.print_title_rows
        for letter, dim in ws.column_dimensions.items():
            out[n + ".col." + letter + ".width"] = repr(float(dim.width)) if dim.width else ""
            out[n + ".col." + letter + ".hidden"] = "1" if dim.hidden else "0"
        for index, dim in ws.row_dimensions.items():
            if dim.outlineLevel:
                out[n + ".row." + str(index) + ".level"] = str(dim.outlineLevel)
        for dv in ws.data_validations.dataValidation:
            for rng in dv.sqref.ranges:
                out[n + ".tip." + rng.coord] = (dv.promptTitle or "") + "|" + (dv.prompt or "")
        for row in ws.iter_rows():
            for cell in row:
                v = shown(cell.value)
                if v is None:
                    continue
                ref = n + "!" + cell.coordinate
                out[ref] = v
                out[ref + ".format"] = cell.number_format
                f = cell.font
                out[ref + ".font"] = "%s %g%s" % (f.name, f.sz or 0, " bold" if f.b else "")
                if v.startswith("f:"):
                    c = shown(cws[cell.coordinate].value)
                    out[ref + ".cached"] = c or ""
    for wb in (book, cached):
        if wb.vba_archive is not None:
            wb.vba_archive.close()
    json.dump(out, sys.stdout, ensure_ascii=True, sort_keys=True, indent=0)


if __name__ == "__main__":
    main(sys.argv[1])
