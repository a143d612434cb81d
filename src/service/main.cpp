// Entry of velto-backup-tool, the backup service.

int main() { return 0; }
