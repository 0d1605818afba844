// zorva-book: the book's maintenance from the command line (check, repair,
// backup, export, import), on the book's own library alone.

#include "Book.h"
#include "BookBackup.h"
#include "BookCheck.h"
#include "BookContact.h"
#include "BookExport.h"
#include "BookImport.h"
#include "BookRepair.h"
#include "EInOutError.h"
#include "Exchange.h"
#include "ProgressBar.h"
#include "SinaisAdiados.h"
#include "Textos.h"
#include "WriterLock.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZORVA_BOOK_VERSION
#define ZORVA_BOOK_VERSION "0"
#endif

namespace {

constexpr const char* Programa = "zorva-book";
constexpr int Feito = 0;
constexpr int Problemas = 1;
constexpr int ErroDeUso = 2;

constexpr const char* Ajuda = "Uso: zorva-book COMANDO DIR [OPÇÃO]...\n"
                              "Cuida da agenda telefônica guardada no diretório DIR.\n"
                              "\n"
                              "Comandos:\n"
                              "  check DIR                  lista as falhas da estrutura da agenda (só lê)\n"
                              "  repair DIR                 corrige o que se pode corrigir sem perder nenhum\n"
                              "                             registro, depois de copiar os arquivos para\n"
                              "                             DIR/ZORVA-backup-AAAAMMDD-HHMMSS/\n"
                              "  backup DIR DEST            copia a agenda para o diretório novo DEST\n"
                              "  export DIR --format FORMATO [--output ARQUIVO]\n"
                              "                             escreve todos os registros, na ordem da agenda\n"
                              "  import DIR ARQUIVO...      inclui os contatos dos arquivos (CSV ou vCard,\n"
                              "                             conforme o conteúdo) de uma só vez\n"
                              "\n"
                              "Opções:\n"
                              "  -w, --wait=SEGUNDOS   quanto esperar por outra cópia que altera a agenda\n"
                              "                        (repair, backup, import; 60 se não for dado)\n"
                              "  -f, --format=FORMATO  csv ou vcard (export)\n"
                              "      --windows-1252    CSV em Windows-1252 separado por ponto e vírgula,\n"
                              "                        como as planilhas em português o abrem (export)\n"
                              "      --vcard-version=VERSÃO  3.0 (se não for dado) ou 4.0 (export)\n"
                              "  -o, --output=ARQUIVO  onde escrever, por inteiro ou nada (export; a saída\n"
                              "                        padrão se não for dado)\n"
                              "  -n, --dry-run         diz o que seria incluído, sem mudar a agenda (import)\n"
                              "  -h, --help            mostra esta ajuda e sai\n"
                              "  -V, --version         mostra a versão e sai\n"
                              "\n"
                              "Saída: 0 feito; 1 falhas encontradas, contatos recusados ou erro ao ler ou\n"
                              "gravar; 2 uso errado.\n";

struct Opcoes {
    std::string comando;
    std::vector<std::string> operandos;
    int esperaSegundos = 60;
    bool esperaDada = false;
    std::optional<ExportFormat> formato;
    bool windows1252 = false;
    std::optional<VcardVersion> versaoVcard;
    std::optional<std::string> saida;
    bool simulacao = false;
};

// A wrong command line: its message.
struct UsoErrado {
    std::string texto;
};

void mensagem(const std::string& texto)
{
    std::fprintf(stderr, "%s: %s\n", Programa, texto.c_str());
}

std::string comBarra(std::string dir)
{
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

int numeroDeSegundos(const char* texto)
{
    char* fim = nullptr;
    errno = 0;
    const long valor = std::strtol(texto, &fim, 10);
    if (errno != 0 || fim == texto || *fim != '\0' || valor < 0 || valor > 86400 * 365) {
        throw UsoErrado { "tempo de espera inválido: '" + std::string(texto) + "'" };
    }
    return static_cast<int>(valor);
}

ExportFormat formatoDe(const std::string& texto)
{
    if (texto == "csv") {
        return ExportFormat::Csv;
    }
    if (texto == "vcard") {
        return ExportFormat::Vcard;
    }
    throw UsoErrado { "formato desconhecido: '" + texto + "' (use csv ou vcard)" };
}

VcardVersion versaoDe(const std::string& texto)
{
    if (texto == "3.0" || texto == "3") {
        return VcardVersion::V3;
    }
    if (texto == "4.0" || texto == "4") {
        return VcardVersion::V4;
    }
    throw UsoErrado { "versão de vCard desconhecida: '" + texto + "' (use 3.0 ou 4.0)" };
}

// The long options without a letter.
constexpr int OpcaoWindows1252 = 1000;
constexpr int OpcaoVersaoVcard = 1001;

// Returns nothing after --help or --version, which end the program at once.
std::optional<Opcoes> leOpcoes(int argc, char** argv, int& status)
{
    static const option longas[] = { { "wait", required_argument, nullptr, 'w' },
        { "format", required_argument, nullptr, 'f' }, { "output", required_argument, nullptr, 'o' },
        { "dry-run", no_argument, nullptr, 'n' }, { "help", no_argument, nullptr, 'h' },
        { "version", no_argument, nullptr, 'V' }, { "windows-1252", no_argument, nullptr, OpcaoWindows1252 },
        { "vcard-version", required_argument, nullptr, OpcaoVersaoVcard }, { nullptr, 0, nullptr, 0 } };
    Opcoes opcoes;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":w:f:o:nhV", longas, nullptr)) != -1) {
        switch (c) {
        case 'w':
            opcoes.esperaSegundos = numeroDeSegundos(optarg);
            opcoes.esperaDada = true;
            break;
        case 'f':
            opcoes.formato = formatoDe(optarg);
            break;
        case 'o':
            opcoes.saida = optarg;
            break;
        case OpcaoWindows1252:
            opcoes.windows1252 = true;
            break;
        case OpcaoVersaoVcard:
            opcoes.versaoVcard = versaoDe(optarg);
            break;
        case 'n':
            opcoes.simulacao = true;
            break;
        case 'h':
            std::fputs(Ajuda, stdout);
            status = Feito;
            return std::nullopt;
        case 'V':
            std::printf("zorva-book %s\n", ZORVA_BOOK_VERSION);
            status = Feito;
            return std::nullopt;
        case ':':
            throw UsoErrado { "a opção '" + std::string(argv[optind - 1]) + "' precisa de um valor" };
        default:
            throw UsoErrado { "opção inválida: '" + std::string(argv[optind - 1]) + "'" };
        }
    }
    if (optind >= argc) {
        throw UsoErrado { "falta o comando" };
    }
    opcoes.comando = argv[optind++];
    opcoes.operandos.assign(argv + optind, argv + argc);
    return opcoes;
}

void exigeOperandos(const Opcoes& o, std::size_t minimo, std::size_t maximo, const char* quais)
{
    if (o.operandos.size() < minimo || o.operandos.size() > maximo) {
        throw UsoErrado { o.comando + " espera " + quais };
    }
}

void recusaOpcoes(const Opcoes& o, bool espera, bool exportacao, bool simulacao)
{
    if ((!espera && o.esperaDada) || (!exportacao && (o.formato || o.saida || o.windows1252 || o.versaoVcard))
        || (!simulacao && o.simulacao)) {
        throw UsoErrado { "opção que não serve ao comando " + o.comando };
    }
}

// A directory that is there; the book's files are looked at by each command.
std::optional<std::string> diretorioDaAgenda(const std::string& dir)
{
    struct stat info { };
    if (::stat(dir.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) {
        mensagem(dir + ": não é um diretório");
        return std::nullopt;
    }
    return comBarra(dir);
}

// How the tool waits for another copy's writer lock: it says so on standard
// error and gives up once the time given is over. It never releases a lock
// itself (the lock breaks only one whose holder is proven gone or that has
// not changed for a long time).
class EsperaNoTerminal : public LockWaiter {
public:
    explicit EsperaNoTerminal(int segundos)
        : segundos_(segundos)
    {
    }

    void waitingBegins() override { }
    void waitingEnds() override { }
    // Called only between two tries: a lock left by a copy that is gone is
    // broken at once, without a pause, and without this message.
    void letEventsRun() override
    {
        if (!avisou_) {
            avisou_ = true;
            mensagem("a agenda está sendo alterada por outra cópia do programa; esperando até "
                + std::to_string(segundos_) + " segundos...");
        }
    }
    // Ctrl+C, SIGTERM or SIGHUP while waiting: nothing is begun.
    bool shouldGiveUp() override { return SinaisAdiados::chegou(); }
    LockAnswer askWhetherToRelease(const LockHolderReport& dono) override
    {
        mensagem(descreveDono(dono) + "; desisto depois de " + std::to_string(segundos_) + " segundos de espera");
        return LockAnswer::GiveUp;
    }

private:
    int segundos_;
    bool avisou_ = false;
};

std::unique_ptr<WriterLock> tomaTrava(const std::string& dir, int segundos)
{
    EsperaNoTerminal espera(segundos);
    LockTiming tempos;
    tempos.askAfter = std::chrono::seconds(segundos);
    return WriterLock::acquire(dir, espera, tempos);
}

ProgressReport relata(ProgressBar& barra)
{
    return [&barra](std::int64_t feito, std::int64_t total) {
        barra.update(static_cast<std::size_t>(std::max<std::int64_t>(feito, 0)),
            static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
    };
}

bool listaFalhas(const BookCheckResult& resultado)
{
    for (const BookFault& falha : resultado.faults) {
        std::printf("%s\n", descreveFalha(falha).c_str());
    }
    return resultado.sound();
}

int verifica(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, false, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    BookCheckResult resultado;
    {
        ProgressBar barra("Verificando", 0);
        resultado = checkBookStructure(*dir, relata(barra));
    }
    listaFalhas(resultado);
    std::printf("%lld entradas, %lld registros livres, %lld registros; %zu falhas\n",
        static_cast<long long>(resultado.indexEntries), static_cast<long long>(resultado.freeEntries),
        static_cast<long long>(resultado.slots), resultado.faults.size());
    return resultado.sound() ? Feito : Problemas;
}

int desistiu()
{
    mensagem("nada foi feito");
    return Problemas;
}

int repara(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, true, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    RepairResult resultado;
    {
        SinaisAdiados sinais; // until the lock is released
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Reparando", 0);
        resultado = repairBook(*dir, *trava, relata(barra));
    }
    if (resultado.dataFileMissing) {
        mensagem("o arquivo de dados ZORVA.MDF não existe, mas o índice ou a lista de registros livres tem "
                 "entradas: sem ele não há o que reparar; nada foi mudado");
        return Problemas;
    }
    if (!resultado.backup.empty()) {
        std::printf("cópia dos arquivos antes do reparo: %s\n", resultado.backup.c_str());
    }
    for (const RepairChange& mudanca : resultado.changes) {
        std::printf("%s\n", descreveMudanca(mudanca).c_str());
    }
    if (resultado.changes.empty()) {
        std::printf("nada a reparar\n");
    }
    for (const BookFault& falha : resultado.left) {
        std::printf("não reparado (nenhum registro é apagado): %s\n", descreveFalha(falha).c_str());
    }
    const BookCheckResult depois = checkBookStructure(*dir);
    if (!depois.sound() && resultado.left.size() != depois.faults.size()) {
        std::printf("falhas depois do reparo:\n");
        listaFalhas(depois);
    }
    return depois.sound() ? Feito : Problemas;
}

int copia(const Opcoes& o)
{
    exigeOperandos(o, 2, 2, "DIR DEST");
    recusaOpcoes(o, true, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    const std::string destino = comBarra(o.operandos[1]);
    struct stat info { };
    if (::lstat(o.operandos[1].c_str(), &info) == 0) {
        mensagem(o.operandos[1] + ": já existe; a cópia vai para um diretório novo");
        return Problemas;
    }
    BackupResult resultado;
    {
        SinaisAdiados sinais; // until the lock is released
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Copiando", 0);
        resultado = backupBook(*dir, *trava, destino, relata(barra));
    }
    for (const std::string& ausente : resultado.missing) {
        mensagem("a agenda não tem o arquivo " + ausente);
    }
    std::printf("agenda copiada para %s (%lld bytes)\n", resultado.destination.c_str(),
        static_cast<long long>(resultado.bytes));
    const BookCheckResult copiaVerificada = checkBookStructure(destino);
    if (!copiaVerificada.sound()) {
        std::printf("a cópia tem as falhas da agenda:\n");
        listaFalhas(copiaVerificada);
        return Problemas;
    }
    return Feito;
}

BookSnapshot leAgenda(const std::string& dir)
{
    ProgressBar barra("Lendo", 0);
    return readBookSnapshot(dir, 50, relata(barra));
}

int exporta(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, false, true, false);
    if (!o.formato) {
        throw UsoErrado { "export precisa de --format csv ou --format vcard" };
    }
    if (o.windows1252 && *o.formato != ExportFormat::Csv) {
        throw UsoErrado { "--windows-1252 serve só a --format csv" };
    }
    if (o.versaoVcard && *o.formato != ExportFormat::Vcard) {
        throw UsoErrado { "--vcard-version serve só a --format vcard" };
    }
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    const BookSnapshot agenda = leAgenda(*dir);
    if (!agenda.consistent) {
        mensagem("a agenda mudou a cada uma das " + std::to_string(agenda.attempts)
            + " leituras; tente de novo quando houver menos alterações");
        return Problemas;
    }
    ExportOptions formato;
    formato.format = *o.formato;
    formato.windows1252 = o.windows1252;
    formato.vcardVersion = o.versaoVcard.value_or(VcardVersion::V3);
    const std::string bytes = exportedBytes(agenda.entries, formato);
    if (o.saida && *o.saida != "-") {
        try {
            writeWholeFile(*o.saida, bytes);
        } catch (const EInOutError& erro) {
            mensagem(*o.saida + ": não foi possível gravar: " + erro.what() + "; nada foi gravado");
            return Problemas;
        }
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        if (std::fflush(stdout) != 0) {
            mensagem(std::string("não foi possível escrever a saída: ") + std::strerror(errno));
            return Problemas;
        }
    }
    if (agenda.outside > 0) {
        mensagem(std::to_string(agenda.outside)
            + " entradas do índice apontam para fora do arquivo de dados e "
              "ficaram de fora (zorva-book check)");
        return Problemas;
    }
    return Feito;
}

std::optional<ImportFiles> leArquivos(const std::vector<std::string>& caminhos)
{
    ImportFiles arquivos;
    for (const std::string& caminho : caminhos) {
        std::ifstream arquivo(caminho, std::ios::binary);
        if (!arquivo) {
            mensagem(caminho + ": não foi possível abrir: " + std::strerror(errno) + "; nada foi incluído");
            return std::nullopt;
        }
        const std::string bytes((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
        if (arquivo.bad()) {
            mensagem(caminho + ": não foi possível ler; nada foi incluído");
            return std::nullopt;
        }
        readImportFile(caminho, bytes, arquivos);
    }
    return arquivos;
}

std::string entreAspas(const std::string& utf8)
{
    return "'" + utf8 + "'";
}

// One line a contact, in the files' order: what became of it and where it
// was. Then the counts.
void relatorio(const ImportFiles& arquivos, const ImportResult& resultado, bool simulacao)
{
    struct Linha {
        const ContactPlace* onde;
        std::string texto;
    };
    std::vector<Linha> linhas;
    for (std::size_t i : resultado.added) {
        linhas.push_back({ &arquivos.batchPlaces[i],
            std::string(simulacao ? "seria incluído " : "incluído ") + entreAspas(paraUtf8(arquivos.batch[i].name)) });
    }
    for (const SkippedContact& pulado : resultado.skipped) {
        const std::size_t i = pulado.batchIndex;
        std::string texto = "pulado " + entreAspas(paraUtf8(arquivos.batch[i].name));
        if (pulado.reason == SkipReason::InBook) {
            texto += ": já está na agenda como " + entreAspas(paraUtf8(pulado.equalTo));
        } else {
            texto += ": repete " + entreAspas(paraUtf8(pulado.equalTo)) + " ("
                + describe(arquivos.batchPlaces[pulado.equalToBatchIndex]) + ")";
        }
        linhas.push_back({ &arquivos.batchPlaces[i], std::move(texto) });
    }
    for (const ImportFiles::Refused& recusado : arquivos.refused) {
        linhas.push_back({ &recusado.where,
            "recusado" + (recusado.name.empty() ? "" : " " + entreAspas(recusado.name)) + ": " + recusado.reason });
    }
    // The files in the order given, each in line order.
    std::vector<std::string> ordem;
    for (const Linha& l : linhas) {
        if (std::find(ordem.begin(), ordem.end(), l.onde->file) == ordem.end()) {
            ordem.push_back(l.onde->file);
        }
    }
    std::stable_sort(linhas.begin(), linhas.end(), [&](const Linha& a, const Linha& b) {
        const auto arquivoA = std::find(ordem.begin(), ordem.end(), a.onde->file);
        const auto arquivoB = std::find(ordem.begin(), ordem.end(), b.onde->file);
        return arquivoA != arquivoB ? arquivoA < arquivoB : a.onde->place.line < b.onde->place.line;
    });
    for (const Linha& l : linhas) {
        std::printf("%s: %s\n", describe(*l.onde).c_str(), l.texto.c_str());
    }
    const std::size_t incluidos = resultado.added.size();
    const char* verbo = simulacao ? (incluidos == 1 ? "seria incluído" : "seriam incluídos")
                                  : (incluidos == 1 ? "incluído" : "incluídos");
    std::printf("%zu %s, %zu %s, %zu %s%s\n", incluidos, verbo, resultado.skipped.size(),
        resultado.skipped.size() == 1 ? "pulado" : "pulados", arquivos.refused.size(),
        arquivos.refused.size() == 1 ? "recusado" : "recusados", simulacao ? " (simulação: a agenda não mudou)" : "");
}

// The names of the book, in its order; none where there is no book yet (the
// import would make it).
std::vector<std::string> nomesDaAgenda(const std::string& dir)
{
    std::vector<std::string> nomes;
    struct stat info { };
    if (::stat((dir + Book::IndexFileName).c_str(), &info) < 0 && errno == ENOENT
        && ::stat((dir + Book::DataFileName).c_str(), &info) < 0 && errno == ENOENT) {
        return nomes;
    }
    const BookSnapshot agenda = leAgenda(dir);
    nomes.reserve(agenda.entries.size());
    for (const BookContact& entrada : agenda.entries) {
        nomes.push_back(entrada.name);
    }
    return nomes;
}

int importa(const Opcoes& o)
{
    if (o.operandos.size() < 2) {
        throw UsoErrado { "import espera DIR ARQUIVO..." };
    }
    recusaOpcoes(o, true, false, true);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    const auto arquivos = leArquivos({ o.operandos.begin() + 1, o.operandos.end() });
    if (!arquivos) {
        return Problemas;
    }
    ImportResult resultado;
    if (o.simulacao) {
        resultado = planImport(nomesDaAgenda(*dir), arquivos->batch);
    } else {
        SinaisAdiados sinais; // until the lock is released
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Incluindo", 0);
        resultado = importContacts(*dir, *trava, arquivos->batch, relata(barra));
    }
    relatorio(*arquivos, resultado, o.simulacao);
    return arquivos->refused.empty() ? Feito : Problemas;
}

int executa(const Opcoes& o)
{
    if (o.comando == "check")
        return verifica(o);
    if (o.comando == "repair")
        return repara(o);
    if (o.comando == "backup")
        return copia(o);
    if (o.comando == "export")
        return exporta(o);
    if (o.comando == "import")
        return importa(o);
    throw UsoErrado { "comando desconhecido: '" + o.comando + "'" };
}

} // namespace

int main(int argc, char** argv)
{
    try {
        int status = Feito;
        const auto opcoes = leOpcoes(argc, argv, status);
        return opcoes ? executa(*opcoes) : status;
    } catch (const UsoErrado& erro) {
        mensagem(erro.texto);
        std::fprintf(stderr, "Tente '%s --help' para mais informações.\n", Programa);
        return ErroDeUso;
    } catch (const EInOutError& erro) {
        mensagem(descreveErro(erro));
        return Problemas;
    } catch (const std::bad_alloc&) {
        mensagem("Out of memory");
        return Problemas;
    }
}
