target remote 127.0.0.1:34586
