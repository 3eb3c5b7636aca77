package edgeapp;

/** Leaves through System.exit with the status given as the first argument. */
public class ExitNow {
    public static void main(String[] args) {
        System.out.println("exiting");
        System.exit(Integer.parseInt(args[0]));
    }
}
