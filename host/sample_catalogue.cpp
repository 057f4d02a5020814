/*
 * Fills an empty catalogue with a working example: an SQLite sales database, users, data sources,
 * folders, reports, a stored document, links and a macro library. seedSample drives it all and
 * returns the ids that callers need. The order matters, since later steps use ids and files from
 * earlier ones: the database comes before the source that names it, reports before the links
 * between them, macros before their references. The sales rows come from a fixed generator, so
 * each run writes the same data. Failures here are thrown as Error.
 */
#include "host/sample_catalogue.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "library/application.h"
#include "library/connection_string.h"
#include "toolkit/error.h"
#include "toolkit/textfile.h"

namespace qel::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "qeldocprop";

[[noreturn]] void fail(const std::string& what) { throw Error(err::kFileAccess, what, kSource); }

// Owns the connection and closes it on every way out, also when exec throws. SQLite can hand back
// a handle even when opening fails, and closing a null one does nothing. A copy would close the
// same handle twice.
struct Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        char* msg = nullptr;
        // sqlite3_exec runs all statements in the text one after the other and stops at the first
        // that fails.
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            // The message belongs to SQLite, so it is copied and released before fail throws.
            std::string text = msg ? msg : "unknown error";
            sqlite3_free(msg);
            fail("The sample sales database could not be written: " + text);
        }
    }
};

// A small fixed generator, so every sample database holds the same rows.
struct Lcg {
    // The fixed seed is what makes the rows repeatable; another seed or constant gives other
    // sales.
    uint32_t state = 20240101u;
    uint32_t next(uint32_t bound) {
        // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so eight are dropped. The
        // result runs from 0 to bound - 1, and bound must not be 0.
        return (state >> 8) % bound;
    }
};

// Makes an SQL text literal by doubling each single quote: O'Neil becomes 'O''Neil'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The position plus one becomes the id in the regions table, so the order must fit the region
// numbers of the customers.
const char* const kRegions[] = {"North", "South", "East", "West"};
struct CustomerRow {
    const char* name;
    const char* city;
    // An id in the regions table, counted from 1: the 1 of "Alder & Sons" is North.
    int region;
};
// The position decides the id here too. The number of customers is also a bound for the generator,
// so adding one changes the generated sales as well.
const CustomerRow kCustomers[] = {
    {"Alder & Sons", "Bergen", 1},      {"Birch Trading", "Malaga", 2},
    {"Cedar Foods", "Lyon", 3},         {"Delta Hardware", "Porto", 4},
    {"Elm Street Café", "Oslo", 1},     {"Fjord Supplies", "Tromsø", 1},
    {"Granada Textiles", "Granada", 2}, {"Harbour Tools", "Gdańsk", 3},
    {"Iberia Office", "Lisbon", 4},     {"Juniper Books", "Vienna", 3},
};
struct ProductRow {
    const char* name;
    const char* category;
    double price;
};
const ProductRow kProducts[] = {
    {"Desk lamp", "Office", 24.90},         {"Notebook A5", "Office", 3.20},
    {"Cordless drill", "Tools", 89.00},     {"Screwdriver set", "Tools", 19.50},
    {"Espresso beans 1 kg", "Food", 14.75}, {"Green tea 250 g", "Food", 6.40},
    {"Wool blanket", "Textiles", 45.00},
};

}  // namespace

std::string sqliteConnectionString(const std::string& path) {
    // Quoted, so that a folder with a ';' or a brace in its name still names the file.
    return "Driver=SQLite3;Database=" + ConnectionString::QuoteValue(path);
}

// Gives an empty string for any driver but SQLite3, and also when no database is named, so callers
// can test for empty alone.
std::string sqlitePathOf(const std::string& connectionString) {
    ConnectionString cs = ConnectionString::Parse(connectionString);
    if (cs.Get("Driver") != "SQLite3") return {};
    return cs.Get("Database").value_or("");
}

void createSalesDatabase(const std::string& path) {
    std::error_code ec;
    // A missing file is no error here. Other errors are not reported at this point; an old sample
    // left in place makes the CREATE TABLE below fail.
    fs::remove(path, ec);
    Db d;
    if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        fail("The sample sales database could not be created at " + path + ".");
    // One transaction for everything: the 261 inserts need a single commit, and if a step throws,
    // closing the connection rolls the work back.
    d.exec("BEGIN");
    d.exec(
        "CREATE TABLE regions (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
        "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT NOT NULL,"
        " region_id INTEGER NOT NULL REFERENCES regions(id));"
        "CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
        " category TEXT NOT NULL, unit_price REAL NOT NULL);"
        "CREATE TABLE sales (id INTEGER PRIMARY KEY, sale_date TEXT NOT NULL,"
        " customer_id INTEGER NOT NULL REFERENCES customers(id),"
        " product_id INTEGER NOT NULL REFERENCES products(id),"
        " quantity INTEGER NOT NULL, amount REAL NOT NULL);");
    // All inserts are gathered in one text and run by a single exec, regions first and sales last,
    // so each row refers to rows already present.
    std::string sql;
    for (int i = 0; i < 4; ++i)
        sql += "INSERT INTO regions VALUES (" + std::to_string(i + 1) + "," + quoted(kRegions[i]) +
               ");";
    int id = 0;
    for (const CustomerRow& c : kCustomers)
        sql += "INSERT INTO customers VALUES (" + std::to_string(++id) + "," + quoted(c.name) +
               "," + quoted(c.city) + "," + std::to_string(c.region) + ");";
    id = 0;
    for (const ProductRow& p : kProducts) {
        char price[32];
        std::snprintf(price, sizeof price, "%.2f", p.price);
        sql += "INSERT INTO products VALUES (" + std::to_string(++id) + "," + quoted(p.name) + "," +
               quoted(p.category) + "," + price + ");";
    }
    Lcg rng;
    // Upper bounds for the draws below; adding 1 to a draw gives an id from 1 to the table's size.
    const int customers = static_cast<int>(std::size(kCustomers));
    const int products = static_cast<int>(std::size(kProducts));
    // 240 orders; the row count of the large report depends on this number.
    for (int n = 1; n <= 240; ++n) {
        // Each draw moves the generator on, so these five lines must keep their order for the data
        // to stay the same.
        int month = 1 + static_cast<int>(rng.next(12));
        // Stops at 28, so the day exists in every month, February included.
        int day = 1 + static_cast<int>(rng.next(28));
        int customer = 1 + static_cast<int>(rng.next(customers));
        int product = 1 + static_cast<int>(rng.next(products));
        int quantity = 1 + static_cast<int>(rng.next(12));
        char row[200];
        // The amount is quantity times unit price: 12 cordless drills at 89.00 give 1068.00. A row
        // takes well under 100 characters, so the buffer has room to spare.
        std::snprintf(row, sizeof row,
                      "INSERT INTO sales VALUES (%d,'2024-%02d-%02d',%d,%d,%d,%.2f);", n, month,
                      day, customer, product, quantity, quantity * kProducts[product - 1].price);
        sql += row;
    }
    d.exec(sql);
    d.exec("COMMIT");
}

// Tells whether the catalogue holds no documents and no users. Up to two categories still count as
// empty.
bool isEmptyCatalogue(Application& app) {
    RecordSetPtr docs = app.GetDocuments(-1);
    RecordSetPtr users = app.GetUsers();
    RecordSetPtr categories = app.GetCategories(-1, 0, 0);
    return docs->Eof() && users->Eof() && categories->RecordCount() <= 2;
}

namespace {

// Filled by position in seedSample, so a member that is added or moved must be changed in every
// initializer there.
struct ReportSpec {
    const char* name;
    const char* description;
    const char* sql;
    struct Col {
        const char* name;
        const char* type;
        int width;
        bool hide, autosum;
    };
    // One entry per column of the SELECT, in the same order.
    std::vector<Col> columns;
    const char* title;
    const char* sheet;
    const char* freeze;
    const char* group;
    const char* macro;
};

// Wraps plain ids as Variants in the Collection that the link and reference calls take.
Collection ids(std::initializer_list<int32_t> values) {
    Collection c;
    for (int32_t v : values) c.Add(Variant(v));
    return c;
}

// Creates the report first to get its id, then loads it, fills in the template path, query, data
// source and Excel settings, and saves it once at the end. Returns the new id.
int32_t addReport(Application& app, int32_t idCateg, const ReportSpec& spec,
                  const std::shared_ptr<DataSource>& source, const fs::path& workbooks) {
    int32_t id = app.CreateReport(idCateg, spec.name, 0);
    std::shared_ptr<Report> r = app.GetReport(id, true);
    r->setDescription(spec.description);
    r->setVersion("1.0");
    // The report's name becomes the file name, so it must be valid as one and differ from the
    // other sample reports: "Product list" gives "Product list.xlsx".
    fs::path workbook = workbooks / (std::string(spec.name) + ".xlsx");
    app.CreateReportTemplate(workbook.string());
    r->setFilePath(workbook.string());
    r->setDeleteExistingSheets(1);

    auto data = app.NewDataSettings();
    auto query = app.NewQuery();
    query->setSQLString(spec.sql);
    // The query carries the report's id, which is why the report has to be created before this.
    query->setIdReport(id);
    data->setQuery(query);
    // The report keeps its own copy of the catalogue's entry.
    auto copy = app.NewDataSource();
    copy->setIdDataSource(source->IdDataSource());
    copy->setName(source->Name());
    copy->setConnectionString(source->ConnectionString());
    copy->setDescription(source->Description());
    data->setDataSource(copy);
    r->setDataSettings(data);

    ExcelSettings& xl = *r->ExcelSettings();
    xl.setReportTitle(spec.title);
    xl.setSheetName(spec.sheet);
    xl.setFontName("Arial");
    xl.setFontSize(10);
    xl.setGridLines(true);
    xl.setAutoFilter(true);
    xl.setToolTips(false);
    xl.setFreezePanes(spec.freeze);
    xl.setGroupCols(spec.group);
    xl.setMacroText(spec.macro);
    auto columns = app.NewColumnList();
    for (const auto& c : spec.columns) columns->Add(c.name, c.type, c.width, c.hide, c.autosum);
    xl.setColumns(columns);
    // Save answers false on failure; turning that into an exception keeps seedSample from linking
    // a report that was not stored.
    if (!r->Save()) fail(std::string("The sample report ") + spec.name + " was not stored.");
    return id;
}

}  // namespace

// The stem keeps the files of several samples apart in one folder: with "demo" they are
// demo-sales.db, demo-workbooks and demo-sales-handbook.txt.
SampleCatalogue seedSample(Application& app, const std::string& filesDir, const std::string& stem) {
    SampleCatalogue s;
    // Kept because the checkout at the end is made as another user; it is put back before
    // returning.
    const int32_t previousUser = app.IdCurrentUser();
    fs::path dir(filesDir);
    fs::create_directories(dir);
    fs::path workbooks = dir / (stem + "-workbooks");
    fs::create_directories(workbooks);
    s.salesDatabase = (dir / (stem + "-sales.db")).string();
    // Replaces a sales database already at this path.
    createSalesDatabase(s.salesDatabase);

    s.idUser = app.CreateUser(std::string("Ana"), std::string("Popescu"));
    s.idOtherUser = app.CreateUser(std::string("Mihai"), std::string("Ionescu"));
    app.CreateUser(std::string("Elena"), std::string("Marin"));
    app.setStorageMode(3);

    // Data sources.
    auto sales = app.NewDataSource();
    sales->setName("Sales (SQLite)");
    sales->setConnectionString(sqliteConnectionString(s.salesDatabase));
    sales->setConnectionStringNet("Data Source=" + s.salesDatabase);
    sales->setDescription("Sample sales: regions, customers, products and 2024 orders");
    sales->Save();
    // Read after Save; addReport later reads the same id from this object.
    s.idSalesSource = sales->IdDataSource();
    // No sample report uses this source. Its server name lies in a domain reserved for examples,
    // so opening it is not expected to work.
    auto warehouse = app.NewDataSource();
    warehouse->setName("Warehouse (PostgreSQL)");
    warehouse->setConnectionString(
        "Driver={PostgreSQL Unicode};Server=warehouse.example;"
        "Port=5432;Database=warehouse");
    warehouse->setDescription("Stock levels; needs the company network");
    warehouse->Save();

    // Folders.
    const int32_t fSales = app.CreateCategory(kRootCategory, "Sales", "Reports on orders");
    // Placed under Sales by passing that folder's id as the parent; the other three hang from the
    // root.
    const int32_t fMonthly = app.CreateCategory(fSales, "Monthly", "Month by month figures");
    const int32_t fCustomers = app.CreateCategory(kRootCategory, "Customers", "Who buys what");
    const int32_t fProducts = app.CreateCategory(kRootCategory, "Products", "The range");

    // Reports.
    const ReportSpec byRegion{
        "Sales by region",
        "Orders, units and revenue of 2024 per sales region.",
        "SELECT r.name AS Region, COUNT(*) AS Orders, SUM(s.quantity) AS Units,\n"
        "       ROUND(SUM(s.amount), 2) AS Revenue\n"
        "FROM sales s\n"
        "JOIN customers c ON c.id = s.customer_id\n"
        "JOIN regions r ON r.id = c.region_id\n"
        "GROUP BY r.name\n"
        "ORDER BY Revenue DESC",
        {{"Region", "Text", 20, false, false},
         {"Orders", "Number", 10, false, true},
         {"Units", "Number", 10, false, true},
         {"Revenue", "Number", 14, false, true}},
        "Sales by region, 2024",
        "Regions",
        "A2",
        "",
        "Sub Auto_Open()\n    FormatCurrency Range(\"D:D\")\n    AddTotals\nEnd Sub\n"};
    // The first seven characters of the date are the month: "2024-03-15" gives "2024-03". Such
    // texts sort in calendar order. The macro calls AutoFitColumns, which is stored and linked
    // further down.
    const ReportSpec monthly{"Monthly sales",
                             "Revenue per month of 2024.",
                             "SELECT substr(s.sale_date, 1, 7) AS Month, COUNT(*) AS Orders,\n"
                             "       ROUND(SUM(s.amount), 2) AS Revenue\n"
                             "FROM sales s\n"
                             "GROUP BY Month\n"
                             "ORDER BY Month",
                             {{"Month", "Text", 10, false, false},
                              {"Orders", "Number", 10, false, true},
                              {"Revenue", "Number", 14, false, true}},
                             "Monthly sales, 2024",
                             "Months",
                             "A2",
                             "",
                             "Sub Auto_Open()\n    AutoFitColumns\nEnd Sub\n"};
    // Grouped by id, not by name, so two customers with the same name would stay apart. The sample
    // has exactly ten customers, so the limit cuts none off yet. "B2" freezes the header row and
    // the first column; "C" is the Region column.
    const ReportSpec topCustomers{"Top customers",
                                  "The ten customers with the highest revenue.",
                                  "SELECT c.name AS Customer, c.city AS City, r.name AS Region,\n"
                                  "       ROUND(SUM(s.amount), 2) AS Revenue\n"
                                  "FROM sales s\n"
                                  "JOIN customers c ON c.id = s.customer_id\n"
                                  "JOIN regions r ON r.id = c.region_id\n"
                                  "GROUP BY c.id\n"
                                  "ORDER BY Revenue DESC\n"
                                  "LIMIT 10",
                                  {{"Customer", "Text", 24, false, false},
                                   {"City", "Text", 14, false, false},
                                   {"Region", "Text", 10, false, false},
                                   {"Revenue", "Number", 14, false, true}},
                                  "Top customers, 2024",
                                  "Customers",
                                  "B2",
                                  "C",
                                  ""};
    // Sorted by category first, so the rows of one category stand together; "B" is the Category
    // column. Prices are not summed, as a total of unit prices means nothing.
    const ReportSpec productList{
        "Product list",
        "Every product with its category and unit price.",
        "SELECT p.name AS Product, p.category AS Category, p.unit_price AS Price\n"
        "FROM products p\n"
        "ORDER BY p.category, p.name",
        {{"Product", "Text", 24, false, false},
         {"Category", "Text", 12, false, false},
         {"Price", "Number", 10, false, false}},
        "Products",
        "Products",
        "",
        "B",
        ""};
    // One row per product and month that had sales, so at most 7 * 12 = 84. A month without sales
    // gives no row rather than a zero. This report is the one checked out at the end.
    const ReportSpec byProductMonth{
        "Units by product and month",
        "Units sold per product and month; being reworked.",
        "SELECT p.name AS Product, substr(s.sale_date, 1, 7) AS Month,\n"
        "       SUM(s.quantity) AS Units\n"
        "FROM sales s JOIN products p ON p.id = s.product_id\n"
        "GROUP BY p.id, Month\n"
        "ORDER BY p.name, Month",
        {{"Product", "Text", 24, false, false},
         {"Month", "Text", 10, false, false},
         {"Units", "Number", 10, false, true}},
        "Units by product and month",
        "Units",
        "A2",
        "A",
        ""};
    // Every generated sale is dated 2024, so this gives one row with a count of 0. The report
    // exists to be deleted into the recycle bin below.
    const ReportSpec old{"Sales summary 2023",
                         "Replaced by Sales by region.",
                         "SELECT COUNT(*) AS Orders FROM sales WHERE sale_date < '2024-01-01'",
                         {{"Orders", "Number", 10, false, false}},
                         "Sales summary 2023",
                         "Summary",
                         "",
                         "",
                         ""};

    // Large enough to watch a run: every order of the year replayed over 4,167 days.
    const ReportSpec orderLines{
        kLargeSampleReport,
        "A million simulated order lines, for watching a long run and its progress.",
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4166)\n"
        "SELECT date(s.sale_date, '+' || n.i || ' days') AS Day, c.name AS Customer,\n"
        "       p.name AS Product, s.quantity AS Units,\n"
        "       ROUND(s.amount * (1 + (n.i % 7) / 100.0), 2) AS Revenue\n"
        "FROM n CROSS JOIN sales s\n"
        "JOIN customers c ON c.id = s.customer_id\n"
        "JOIN products p ON p.id = s.product_id",
        {{"Day", "Text", 12, false, false},
         {"Customer", "Text", 24, false, false},
         {"Product", "Text", 24, false, false},
         {"Units", "Number", 8, false, true},
         {"Revenue", "Number", 12, false, true}},
        "Order lines, simulated",
        "Lines",
        "A2",
        "",
        ""};

    s.idShowcase = addReport(app, fSales, byRegion, sales, workbooks);
    // n runs from 0 to 4166, and each of its 4167 values is paired with all 240 sales: 1,000,080
    // rows. The amount grows by 0 to 6 percent with n modulo 7.
    s.idLarge = addReport(app, fSales, orderLines, sales, workbooks);
    const int32_t idMonthly = addReport(app, fMonthly, monthly, sales, workbooks);
    const int32_t idTop = addReport(app, fCustomers, topCustomers, sales, workbooks);
    const int32_t idProducts = addReport(app, fProducts, productList, sales, workbooks);
    s.idCheckedOut = addReport(app, fProducts, byProductMonth, sales, workbooks);
    const int32_t idOld = addReport(app, fSales, old, sales, workbooks);
    // Leaves out the large report, which has its own field, and the one that is deleted below.
    s.reports = {s.idShowcase, idMonthly, idTop, idProducts, s.idCheckedOut};

    // A stored document on the file server: a short handbook beside the catalogue.
    fs::path handbook = dir / (stem + "-sales-handbook.txt");
    writeTextFile(handbook.string(),
                  "Sales handbook\n\nRegions: North, South, East, West.\n"
                  "Revenue is shown without VAT.\n");
    // The last argument is 1 for this stored document, where addReport passes 0 for its reports.
    s.idStoredDocument = app.CreateReport(fSales, "Sales handbook", 1);
    {
        std::shared_ptr<Report> doc = app.GetReport(s.idStoredDocument, true);
        doc->setDescription("How the sales figures are counted.");
        doc->setExchangeLocation(handbook.string());
        doc->setStoreInfo("file server");
        doc->setIdStoreDocument(1);
        if (!doc->Save()) fail("The sample stored document was not stored.");
    }

    // Links both ways: what each report relates to, and where it is used.
    app.SaveRelatedDocuments(ids({idMonthly, idTop, s.idStoredDocument}), s.idShowcase);
    // The linked ids come first and the document they belong to last. All ids must exist by now,
    // so the links follow the last report.
    app.SaveWhereUsedDocuments(ids({idProducts, s.idStoredDocument}), s.idShowcase);
    app.SaveRelatedDocuments(ids({s.idShowcase}), idMonthly);
    app.SaveWhereUsedDocuments(ids({s.idShowcase}), idTop);
    app.SaveRelatedDocuments(ids({s.idShowcase, idMonthly}), s.idStoredDocument);

    // Macro library.
    const int32_t mFormatting = app.SaveMacroCategory("Formatting", 0);
    const int32_t mTotals = app.SaveMacroCategory("Totals", 0);
    const int32_t mExport = app.SaveMacroCategory("Export", 0);
    const int32_t formatCurrency = app.SaveMacro("FormatCurrency", mFormatting, 0);
    // VBA writes a quote inside a string as two, so the number format Excel receives ends in "EUR"
    // within quotes.
    app.SaveMacroText(formatCurrency,
                      "Sub FormatCurrency(target As Range)\n"
                      "    target.NumberFormat = \"#,##0.00 \"\"EUR\"\"\"\n"
                      "End Sub\n");
    const int32_t autoFit = app.SaveMacro("AutoFitColumns", mFormatting, 0);
    app.SaveMacroText(autoFit,
                      "Sub AutoFitColumns()\n    ActiveSheet.UsedRange.Columns.AutoFit\nEnd Sub\n");
    const int32_t addTotals = app.SaveMacro("AddTotals", mTotals, 0);
    // Writes below the last used row: with five rows from the top of the sheet, the label goes
    // into row 6. It calls FormatCurrency, hence the macro reference saved below.
    app.SaveMacroText(addTotals,
                      "Sub AddTotals()\n"
                      "    Dim last As Long\n"
                      "    last = ActiveSheet.UsedRange.Rows.Count\n"
                      "    ActiveSheet.Cells(last + 1, 1).Value = \"Total\"\n"
                      "    FormatCurrency ActiveSheet.Rows(last + 1)\n"
                      "End Sub\n");
    const int32_t saveAsPdf = app.SaveMacro("SaveAsPdf", mExport, 0);
    app.SaveMacroText(saveAsPdf,
                      "Sub SaveAsPdf()\n"
                      "    ActiveSheet.ExportAsFixedFormat xlTypePDF, ActiveWorkbook.Path & "
                      "\"\\\\\" & ActiveSheet.Name\n"
                      "End Sub\n");
    // Here the owner comes first, unlike in the document links. "r" goes with the id of a report
    // and "m" with that of a macro; each list names the macros the owner calls directly.
    app.SaveMacroReferences(s.idShowcase, ids({formatCurrency, addTotals}), "r");
    app.SaveMacroReferences(idMonthly, ids({autoFit}), "r");
    app.SaveMacroReferences(addTotals, ids({formatCurrency}), "m");

    // One report in the recycle bin, one checked out by somebody else.
    app.DeleteReport(idOld);
    // CheckOut takes no user, so the current one is switched around it; without the switch the
    // report would not be held by somebody else.
    app.setIdCurrentUser(s.idOtherUser);
    app.CheckOut(s.idCheckedOut);
    app.setIdCurrentUser(previousUser);
    return s;
}

}  // namespace qel::host
